#!/usr/bin/env python3
"""A start that cannot take its picture of the desktop: on each desktop where that happens (KWin
among them, whose portal has nowhere to save without the pictures folder), the
program ends at once with status 1, says why in one line on standard error that names the cause
and what to do, sends the same as a desktop notification over the session bus when standard
error is not a terminal (the notification's call is read with dbus-monitor), and leaves no
process behind.

Every desktop runs as the unprivileged test user (wl_session.USER) in a runtime folder of its
own; only processes this script started are ended, each by its own process.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import wl_session  # noqa: E402
from harness import common, xserver  # noqa: E402

# How long a start that cannot take a picture may take to end: no waiting for anything.
END_TIMEOUT = 10

# A bus that activates nothing: the desktop portal is not there.
BARE_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path={path}</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
"""

# (case, words of the one line on standard error)
CASES = {
    "weston": ["weston offers programs no screen capture", "no wlr-screencopy", "use a desktop"],
    "bare_mutter": ["mutter without GNOME Shell offers programs no screen capture",
                    "org.gnome.Shell.Screenshot", "run GNOME Shell"],
    "gnome_no_permission": ["GNOME Shell lets a program take a screenshot only with the permission",
                            'flatpak permission-set screenshot screenshot "" yes'],
    "no_session_bus": ["no session bus to ask the desktop portal"],
    "portal_not_running": ["the desktop portal is not running", "xdg-desktop-portal-gnome"],
    "kde_no_pictures_folder": ["KDE's desktop portal saves its screenshot in", "/Pictures, which does not exist",
                               "create that folder"],
    "x11_pixmap_refused": ["the X server refused the memory for a picture of the screen",
                           "8192x8192"],
}


class Failure(Exception):
    pass


class Desktop:
    """The processes of one case, as the test user, in a runtime folder of their own."""

    def __init__(self):
        self.uid, self.gid = wl_session.session_user()
        self.switch = os.geteuid() != self.uid
        self.procs = []
        self.runtime = tempfile.mkdtemp(prefix="qv-nopic-")
        os.chown(self.runtime, self.uid, self.gid)
        os.chmod(self.runtime, 0o700)
        self.log = open(os.path.join(self.runtime, "desktop.log"), "wb")
        self.env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": self.runtime,
                    "XDG_RUNTIME_DIR": self.runtime, "LANG": "C.UTF-8"}
        self.monitor = None
        self.session = None

    def as_user(self, argv):
        if not self.switch:
            return list(argv)
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups", "--"] + list(argv)

    def popen(self, argv, **kwargs):
        kwargs.setdefault("stdout", self.log)
        kwargs.setdefault("stderr", self.log)
        proc = subprocess.Popen(self.as_user(argv), env=dict(self.env), cwd=self.runtime,
                                stdin=subprocess.DEVNULL, **kwargs)
        self.procs.append(proc)
        return proc

    def run(self, argv, timeout=15):
        return subprocess.run(self.as_user(argv), env=dict(self.env), cwd=self.runtime,
                              capture_output=True, timeout=timeout)

    def wait_for(self, what, probe, timeout=wl_session.START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while not probe():
            if time.monotonic() > deadline:
                raise Failure(f"{what} did not come up within {timeout}s")
            time.sleep(0.05)

    def wait_for_name(self, name):
        self.wait_for(name, lambda: self.run(["busctl", "--user", "status", name]).returncode == 0)

    def bus(self, bare=False, **activation):
        """A session bus: one that activates nothing (bare), or the system's session bus whose
        services start with this environment and the given variables. dbus-monitor then
        records every call to the notification server."""
        path = os.path.join(self.runtime, "bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={path}"
        if bare:
            config = os.path.join(self.runtime, "bus.conf")
            with open(config, "w") as f:
                f.write(BARE_BUS.format(path=path))
            os.chown(config, self.uid, self.gid)
            argv = ["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile"]
        else:
            wl_session.no_notification_server(self.runtime, self.uid, self.gid)
            argv = ["dbus-daemon", "--session", f"--address=unix:path={path}", "--nofork", "--nopidfile"]
        self.env.update(activation)
        self.popen([wl_session._need("dbus-daemon")] + argv[1:])
        self.wait_for("the session bus", lambda: os.path.exists(path))
        self.watch_notifications()

    def watch_notifications(self):
        """dbus-monitor records every call to the notification server on the session bus."""
        self.monitor_log = os.path.join(self.runtime, "notifications.log")
        self.monitor = self.popen([wl_session._need("dbus-monitor"),
                                   "interface='org.freedesktop.Notifications',member='Notify'"],
                                  stdout=open(self.monitor_log, "wb"))
        self.wait_for("dbus-monitor", lambda: os.path.getsize(self.monitor_log) > 0)

    def notified(self, words):
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            with open(self.monitor_log, "rb") as f:
                text = f.read().decode(errors="replace")
            if "member=Notify" in text and all(w in text for w in words):
                return True
            time.sleep(0.1)
        return False

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        if self.session is not None:
            self.session.close()
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)

    # ---- the desktops --------------------------------------------------------------------

    def weston(self):
        self.popen([wl_session._need("weston"), "--backend=headless-backend.so", "--socket=wayland-qv",
                    "--width=640", "--height=480", "--no-config"])
        self._wayland("wayland-qv")

    def mutter(self, program):
        """mutter or gnome-shell headless on one virtual monitor, the session bus given as the
        system bus too (else it stops at its look for the login manager)."""
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        self.popen([wl_session._need(program), "--headless", "--wayland", "--no-x11",
                    "--virtual-monitor", "640x480", "--wayland-display=wayland-qv"])
        self._wayland("wayland-qv")
        self.wait_for_name("org.gnome.Mutter.DisplayConfig")
        if program == "gnome-shell":
            self.wait_for_name("org.gnome.Shell.Screenshot")

    def sway(self, helpers):
        self.session = wl_session.Sway(640, 480, helpers, log=self.log)
        # The compositor's socket is in the session's own runtime folder.
        self.env["WAYLAND_DISPLAY"] = os.path.join(self.session.runtime, self.session.env["WAYLAND_DISPLAY"])
        self.env["QV_CAPTURE"] = "portal"

    def kwin(self, helpers):
        """KWin with its session bus and KDE's portal (wl_session.Kde), without a pictures
        folder; the program runs with the session's home, where the portal saves."""
        self.session = wl_session.Kde(640, 480, helpers, log=self.log, pictures=False)
        self.env["WAYLAND_DISPLAY"] = os.path.join(self.session.runtime, self.session.env["WAYLAND_DISPLAY"])
        for name in ("HOME", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP"):
            self.env[name] = self.session.env[name]
        self.watch_notifications()

    def _wayland(self, name):
        self.wait_for(f"the compositor's socket {name}",
                      lambda: os.path.exists(os.path.join(self.runtime, name)))
        self.env["WAYLAND_DISPLAY"] = name

    def leftover(self):
        return wl_session.program_processes(self.runtime)


class LimitedXvfb(xserver.XServer):
    """An Xvfb whose address space holds its own screen and little more: it refuses the pixmap
    of a second screen-sized picture. The limit is set once the server is up, from what it then
    takes itself, with half a screen to spare for its clients' requests: a fixed limit left
    Debian 13's Xvfb room for the picture."""

    def __init__(self, width, height, log):
        super().__init__(width, height, log)
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                size = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
            limit = size + width * height * 4 // 2
            resource.prlimit(self.proc.pid, resource.RLIMIT_AS, (limit, limit))
        except BaseException:
            self.close()
            raise
        print(f"Xvfb takes {size >> 20} MB; its address space is limited to {limit >> 20} MB")


def start_program(desktop, exe_dir):
    for name in ("quorvane", "libQuorvaneDll.so", "quorvane-wayland.so"):
        shutil.copy2(os.path.join(exe_dir, name), desktop.runtime)
    err = os.path.join(desktop.runtime, "stderr.txt")
    started = time.monotonic()
    with open(err, "wb") as f:
        proc = desktop.popen([os.path.join(desktop.runtime, "quorvane")], stdout=f, stderr=f)
    try:
        status = proc.wait(timeout=END_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure(f"still running after {END_TIMEOUT}s (status and message not checked)")
    with open(err, "rb") as f:
        lines = f.read().decode(errors="replace").splitlines()
    return status, lines, time.monotonic() - started


def run_case(case, exe_dir, helpers):
    desktop = Desktop()
    xvfb = None
    try:
        if case == "weston":
            desktop.weston()
        elif case == "bare_mutter":
            desktop.bus()
            desktop.mutter("mutter")
        elif case == "gnome_no_permission":
            desktop.bus(WAYLAND_DISPLAY="wayland-qv", XDG_CURRENT_DESKTOP="GNOME", XDG_SESSION_TYPE="wayland")
            desktop.mutter("gnome-shell")
            # Refused in the permission store: the portal answers at once (unset, it would ask
            # through gnome-shell's dialog, which no one answers here).
            done = desktop.run(["gdbus", "call", "--session", "--dest",
                                "org.freedesktop.impl.portal.PermissionStore", "--object-path",
                                "/org/freedesktop/impl/portal/PermissionStore", "--method",
                                "org.freedesktop.impl.portal.PermissionStore.SetPermission",
                                "screenshot", "true", "screenshot", "", "['no']"])
            if done.returncode != 0:
                raise Failure(f"the permission store refused: {done.stderr.decode(errors='replace')}")
        elif case == "no_session_bus":
            desktop.sway(helpers)
        elif case == "portal_not_running":
            desktop.sway(helpers)
            desktop.bus(bare=True)
        elif case == "kde_no_pictures_folder":
            desktop.kwin(helpers)
        elif case == "x11_pixmap_refused":
            xvfb = LimitedXvfb(8192, 8192, desktop.log)
            desktop.env["DISPLAY"] = xvfb.env["DISPLAY"]
            desktop.bus(bare=True)
        status, lines, took = start_program(desktop, exe_dir)
        words = CASES[case]
        print(f"{case}: status {status} after {took:.2f}s, standard error {lines!r}")
        if status != 1:
            raise Failure(f"status {status}, want 1")
        if len(lines) != 1 or not lines[0].startswith("quorvane: no picture of the desktop: ") or \
                not all(w in lines[0] for w in words):
            raise Failure(f"standard error {lines!r}, want one line with {words!r}")
        if desktop.monitor is not None and not desktop.notified(words):
            raise Failure("no desktop notification with the message was sent")
        left = desktop.leftover()
        if left:
            raise Failure(f"processes of the program left behind: {left}")
        return True
    finally:
        if xvfb is not None:
            xvfb.close()
        desktop.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["run", "list"])
    parser.add_argument("--case")
    parser.add_argument("--exe-dir", default="")
    options = parser.parse_args()
    if options.command == "list":
        print("\n".join(CASES))
        return 0
    exe_dir = os.path.abspath(options.exe_dir)
    try:
        run_case(options.case, exe_dir, exe_dir)
    except (Failure, wl_session.SessionError, common.Failure) as failure:
        print(f"FAILED: {options.case}: {failure}")
        return 1
    print(f"{options.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
