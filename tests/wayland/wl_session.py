#!/usr/bin/env python3
"""A private Wayland desktop for one test: headless sway as an unprivileged user (sway refuses to
run as root), in a runtime folder of its own, with a virtual pointer on its seat; on request the
session bus, pipewire and xdg-desktop-portal with its wlr backend, for the portal's Screenshot.

Every program of the session, the one under test included, runs as one user: the one who runs
the tests, or, when that is root, a system user made for them, reached through setpriv.
Keys go in with wtype, the pointer through the virtual pointer (wl_drive), the screen comes back
through grim and the clipboard through wl-paste. Only processes this object started are ended,
each by its own process.
"""
import glob
import grp
import json
import os
import pwd
import shutil
import subprocess
import tempfile
import time

USER = "qvwayland"
START_TIMEOUT = 30
# How long GNOME Shell may take to answer a call about its overview.
OVERVIEW_WAIT = 60


class SessionError(Exception):
    pass


def _need(name):
    path = shutil.which(name)
    if not path:
        raise SessionError(f"needs the program '{name}' on PATH (./test installs it)")
    return path


def session_user():
    """(uid, gid) of the user the desktop runs as: the one who runs the tests, unless that is
    root, for whom an unprivileged system user is made once per machine."""
    if os.geteuid() != 0:
        return os.geteuid(), os.getegid()
    try:
        entry = pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", USER], check=False, capture_output=True)
        entry = pwd.getpwnam(USER)  # made now, or by a test that raced us
    return entry.pw_uid, entry.pw_gid


def no_notification_server(runtime, uid, gid):
    """A session bus started with this runtime folder activates no notification server: where
    Plasma is installed, its activation file starts a helper that waits a minute for plasmashell
    (which these sessions do not run), and a program's notification with it. The activation
    fails at once instead (the runtime folder's services come first); the call itself is still
    on the bus for dbus-monitor."""
    folder = os.path.join(runtime, "dbus-1", "services")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "org.freedesktop.Notifications.service")
    with open(path, "w") as f:
        f.write("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n")
    for each in (os.path.dirname(folder), folder, path):
        os.chown(each, uid, gid)


def parse_ppm(data):
    """(width, height, rgb bytes) of a binary PPM with 8-bit samples."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise SessionError(f"unexpected picture format {fields[0]!r}")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


def program_processes(runtime, but_keeper=False):
    """Processes of quorvane started in the runtime folder `runtime`, but for the keeper that
    serves the picture after the end (a child named quorvane-keep) when `but_keeper`."""
    marker = f"XDG_RUNTIME_DIR={runtime}".encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.basename(os.path.realpath(f"/proc/{pid}/exe")) != "quorvane":
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/comm") as f:
                if but_keeper and f.read().strip() == "quorvane-keep":
                    continue
        except OSError:
            continue
        found.append(pid)
    return found


class Lines:
    """Reads a helper's answers one line at a time, with a deadline."""

    def __init__(self, proc):
        self.proc = proc

    def wait_for(self, wanted, what, timeout=START_TIMEOUT):
        import selectors
        deadline = time.monotonic() + timeout
        selector = selectors.DefaultSelector()
        selector.register(self.proc.stdout, selectors.EVENT_READ)
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise SessionError(f"timed out after {timeout}s waiting for {what}")
                if not selector.select(left):
                    continue
                line = self.proc.stdout.readline()
                if not line:
                    raise SessionError(f"{what}: the helper ended without saying {wanted}")
                if line.rstrip("\n") == wanted:
                    return
                # A helper that cannot do what it was asked says so at once.
                if line.startswith("ERROR"):
                    raise SessionError(f"{what}: the helper said {line.strip()!r}")
        finally:
            selector.close()


class Sway:
    def __init__(self, width, height, helpers, scale=1, portal=False, log=None, hide_pointer=True,
                 monitors=(), transform="normal", scales=(), positions=()):
        self.uid, self.gid = session_user()
        # Root hands the session to the other user; anyone else runs it as themselves.
        self.switch = os.geteuid() != self.uid
        self.helpers = helpers
        self.procs = []
        self.log = log or subprocess.DEVNULL
        # A desktop of several outputs: [x, y, w, h] of each in the layout, the primary (the first
        # output the compositor announces) first; width x height is then the layout's size, and
        # screen() the picture of the whole layout.
        self.monitors = [tuple(m) for m in monitors]
        # Outputs of different scales: the scale of each and its place in the compositor's layout
        # (logical units), where monitors are the outputs' places in the program's pixels.
        self.scales = list(scales) or [scale] * max(1, len(self.monitors))
        self.positions = [tuple(p) for p in positions] or [m[:2] for m in self.monitors]
        self.exact = any(s != int(s) or s != self.scales[0] for s in self.scales)
        self.runtime = tempfile.mkdtemp(prefix="qv-sway-")
        os.chown(self.runtime, self.uid, self.gid)
        os.chmod(self.runtime, 0o700)
        self.bin = os.path.join(self.runtime, "bin")
        os.makedirs(self.bin)
        for name in ("wl_pattern", "wl_drive", "wl_screen"):
            shutil.copy2(os.path.join(helpers, name), self.bin)
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.runtime,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CURRENT_DESKTOP": "sway",
            "LANG": "C.UTF-8",
            # Cursor themes only from the session's own folder: without one there, sway and the
            # programs draw the built-in arrow, whatever theme the machine's desktop has.
            "XCURSOR_PATH": os.path.join(self.runtime, "icons"),
        }
        try:
            self._start_sway(width, height, scale, hide_pointer, transform)
            self.drive = self.popen([os.path.join(self.bin, "wl_drive")], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE)
            Lines(self.drive).wait_for("READY", "the virtual pointer")
            # The pointer rests in the corner until a test moves it: hidden there, it is in no
            # picture the program takes of the desktop.
            self.pointer(f"move {width - 1} {height - 1}")
            if hide_pointer:
                self._wait_for_empty()
            if portal:
                self._start_portal()
        except BaseException:
            self.close()
            raise

    # ---- processes of the session's user ------------------------------------------------

    def as_user(self, argv):
        if not self.switch:
            return list(argv)
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups", "--"] + list(argv)

    def popen(self, argv, extra_env=None, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        kwargs.setdefault("stdout", self.log)
        kwargs.setdefault("stderr", self.log)
        if kwargs.get("stdout") is subprocess.PIPE or kwargs.get("stdin") is subprocess.PIPE:
            kwargs.setdefault("text", True)
        env = dict(self.env, **(extra_env or {}))
        proc = subprocess.Popen(self.as_user(argv), env=env, cwd=self.runtime, **kwargs)
        self.procs.append(proc)
        return proc

    def run(self, argv, timeout=15, check=True, input=None, extra_env=None):
        env = dict(self.env, **(extra_env or {}))
        try:
            done = subprocess.run(self.as_user(argv), env=env, cwd=self.runtime, capture_output=True,
                                  timeout=timeout, input=input)
        except subprocess.TimeoutExpired:
            raise SessionError(f"'{' '.join(argv)}' did not finish within {timeout}s")
        if check and done.returncode != 0:
            raise SessionError(f"'{' '.join(argv)}' failed ({done.returncode}): "
                               f"{done.stderr.decode(errors='replace').strip()}")
        return done

    def detach(self, argv, timeout=15):
        """Runs a program that leaves a child of its own behind (wl-copy): waits for the program
        only, not for the child, which holds no pipe of ours."""
        proc = subprocess.Popen(self.as_user(argv), env=self.env, cwd=self.runtime,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            status = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise SessionError(f"'{' '.join(argv)}' did not finish within {timeout}s")
        if status != 0:
            raise SessionError(f"'{' '.join(argv)}' failed ({status})")

    def give(self, path):
        """Hands a file or folder that a test made to the session's user."""
        if not self.switch:
            return
        for root, dirs, files in os.walk(path):
            for name in dirs + files:
                os.chown(os.path.join(root, name), self.uid, self.gid)
        os.chown(path, self.uid, self.gid)

    # ---- the compositor -----------------------------------------------------------------

    def _start_sway(self, width, height, scale, hide_pointer, transform="normal"):
        config = os.path.join(self.runtime, "sway.config")
        with open(config, "w") as f:
            # Nothing of sway's own on the screen: no bar, no borders, no wallpaper.
            f.write("default_border none\ndefault_floating_border none\nfocus_follows_mouse no\n")
            # The pointer is drawn into the output itself on a headless one: hidden while it
            # rests, it stays out of the pictures the tests compare. Tests of the pointer's
            # shape keep it, and the pattern shows none over itself.
            if hide_pointer:
                f.write("seat seat0 hide_cursor 1\n")
        os.chown(config, self.uid, self.gid)
        self.sway = self.popen([_need("sway"), "-c", config], extra_env={
            "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"})
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            if self.sway.poll() is not None:
                raise SessionError(f"sway ended at its start with status {self.sway.returncode}")
            sockets = [p for p in glob.glob(os.path.join(self.runtime, "wayland-*")) if not p.endswith(".lock")]
            ipc = glob.glob(os.path.join(self.runtime, f"sway-ipc.*.{self.sway.pid}.sock"))
            if sockets and ipc:
                break
            if time.monotonic() > deadline:
                raise SessionError("sway did not open its sockets")
            time.sleep(0.02)
        self.env["WAYLAND_DISPLAY"] = os.path.basename(sockets[0])
        self.env["SWAYSOCK"] = ipc[0]
        # A large output takes sway a while to lay out; its answer may not come the first time
        # on a busy machine. Whether the output took the size is read from the screen below.
        # The first output's mode: the screen's size, turned back when the output is turned.
        mw, mh = (self.monitors[0][2], self.monitors[0][3]) if self.monitors else (width, height)
        if transform.endswith("90") or transform.endswith("270"):
            mw, mh = mh, mw
        for attempt in range(3):
            try:
                self.swaymsg(f"output HEADLESS-1 resolution {mw}x{mh} scale {scale} transform {transform}")
                break
            except SessionError:
                if attempt == 2 or self.sway.poll() is not None:
                    raise
        self.width, self.height, self.scale = width, height, scale
        for number, (_, _, w, h) in enumerate(self.monitors[1:], start=2):
            x, y = self.positions[number - 1]
            self.swaymsg("create_output")
            self.swaymsg(f"output HEADLESS-{number} resolution {w}x{h} position {x} {y} "
                         f"scale {self.scales[number - 1]}")
        if self.monitors:
            # sway arranges the outputs anew as one comes: the first goes where the row has it.
            x, y = self.positions[0]
            self.swaymsg(f"output HEADLESS-1 position {x} {y}")
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            w, h, _ = self.screen()
            if (w, h) == (width, height):
                return
            if time.monotonic() > deadline:
                raise SessionError(f"the output stayed {w}x{h}, not {width}x{height}")
            time.sleep(0.05)

    def _wait_for_empty(self):
        """Until the output shows sway's plain background alone, without the pointer."""
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            width, _, pixels = self.screen()
            if not self.monitors and pixels == pixels[:3] * (len(pixels) // 3):
                return
            # Of several outputs only the outputs' own pixels: the layout is black between them.
            if self.monitors:
                x0, y0 = self.monitors[0][:2]
                colour = pixels[(y0 * width + x0) * 3:(y0 * width + x0) * 3 + 3]
                if all(pixels[(y * width + x) * 3:(y * width + x + w) * 3] == colour * w
                       for x, y, w, h in self.monitors for y in range(y, y + h)):
                    return
            if time.monotonic() > deadline:
                raise SessionError("the empty desktop is not of one colour (the pointer does not hide)")
            time.sleep(0.02)

    def settle(self):
        """Nothing of the compositor's own over the windows: sway shows none."""

    def portal_files(self):
        """Where the desktop portal writes its pictures (wlr's: one fixed file)."""
        return ["/tmp/out.png"]

    def swaymsg(self, command):
        return self.run([_need("swaymsg"), command]).stdout.decode(errors="replace")

    def close_request(self, app_id):
        """The compositor asks the toplevels of this app id to close."""
        self.swaymsg(f'[app_id="{app_id}"] kill')

    def _start_portal(self):
        """The session bus, pipewire (the wlr backend ends at its start without it) and the
        portal with its wlr backend, each waited for on the bus."""
        bus = os.path.join(self.runtime, "bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={bus}"
        self.popen([_need("dbus-daemon"), "--session", "--nofork", "--nopidfile",
                    f"--address=unix:path={bus}"])
        self._wait_for_file(bus, "the session bus")
        self.popen([_need("pipewire")])
        self._wait_for_file(os.path.join(self.runtime, "pipewire-0"), "pipewire")
        self.popen(["/usr/libexec/xdg-desktop-portal-wlr"])
        self._wait_for_name("org.freedesktop.impl.portal.desktop.wlr")
        self.popen(["/usr/libexec/xdg-desktop-portal"])
        self._wait_for_name("org.freedesktop.portal.Desktop")

    def _wait_for_file(self, path, what):
        deadline = time.monotonic() + START_TIMEOUT
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise SessionError(f"{what} did not come up")
            time.sleep(0.02)

    def _wait_for_name(self, name):
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            done = self.run([_need("busctl"), "--user", "status", name], check=False)
            if done.returncode == 0:
                return
            if time.monotonic() > deadline:
                raise SessionError(f"{name} did not come onto the session bus")
            time.sleep(0.1)

    # ---- what a person does and sees ----------------------------------------------------

    def screen(self, cursor=False):
        """Every output's picture, laid out as the compositor places them; black where no
        output lies. Outputs of a scale that is not a whole number, or of different scales, are
        read in their own pixels (wl_screen), which grim would scale."""
        if self.exact and not cursor:
            return parse_ppm(self.run([os.path.join(self.bin, "wl_screen")]).stdout)
        argv = [_need("grim"), "-t", "ppm"] + (["-c"] if cursor else []) + ["-"]
        return parse_ppm(self.run(argv).stdout)

    def pointer(self, *commands):
        for command in commands:
            self.drive.stdin.write(command + "\n")
            self.drive.stdin.flush()
            Lines(self.drive).wait_for("OK", f"the pointer to take '{command}'")

    def key(self, keys):
        """Keys in xdotool's words: 'w', 'Return', 'alt+F4'."""
        *modifiers, key = keys.split("+")
        argv = [_need("wtype")]
        for m in modifiers:
            argv += ["-M", {"ctrl": "ctrl", "control": "ctrl", "alt": "alt", "shift": "shift",
                            "super": "logo"}[m.lower()]]
        argv += ["-k", key]
        for m in reversed(modifiers):
            argv += ["-m", {"ctrl": "ctrl", "control": "ctrl", "alt": "alt", "shift": "shift",
                            "super": "logo"}[m.lower()]]
        self.run(argv)

    def type(self, text):
        """Text typed on wtype's virtual keyboard, whose keymap holds every character it types."""
        self.run([_need("wtype"), "-d", "60", text])

    def clipboard_types(self):
        done = self.run([_need("wl-paste"), "--list-types"], check=False, timeout=5)
        return done.stdout.decode(errors="replace").split() if done.returncode == 0 else []

    def clipboard(self, mime_type):
        return self.run([_need("wl-paste"), "--type", mime_type, "--no-newline"], timeout=15).stdout

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        # The document portal's folder (doc) is a mount until that portal has gone, a moment after
        # the bus: the folder is removed again until it goes, for a few seconds. While its server
        # is gone and the mount not yet, even the fstat that ignore_errors does not cover fails
        # (ECONNABORTED, seen once).
        deadline = time.monotonic() + 3
        while True:
            try:
                shutil.rmtree(self.runtime, ignore_errors=True)
            except OSError:
                pass
            if not os.path.exists(self.runtime) or time.monotonic() > deadline:
                break
            time.sleep(0.1)


# X keysyms of the keys the rows press, for mutter's remote-desktop keyboard.
KEYSYMS = {"Return": 0xFF0D, "Escape": 0xFF1B, "space": 0x20, "BackSpace": 0xFF08, "Tab": 0xFF09,
           "Delete": 0xFFFF, "ctrl": 0xFFE3, "control": 0xFFE3, "shift": 0xFFE1, "alt": 0xFFE9,
           "super": 0xFFEB, "plus": 0x2B, "minus": 0x2D, "KP_3": 0xFFB3, "KP_Enter": 0xFF8D}
KEYSYMS.update({f"F{n}": 0xFFBE + n - 1 for n in range(1, 13)})


class KeysymKeys:
    """Keys by their X keysyms, through the session's drive helper ("key SYM 1|0"), for desktops
    without a virtual keyboard for wtype (GNOME Shell, KWin)."""

    @staticmethod
    def keysym(name):
        sym = KEYSYMS.get(name, KEYSYMS.get(name.lower(), ord(name) if len(name) == 1 else None))
        if sym is None:
            raise SessionError(f"no keysym known for {name!r}")
        return sym

    def hold(self, keys, down):
        """Keys pressed (down) or released, the last first, on mutter's keyboard."""
        syms = [self.keysym(k) for k in keys]
        self.pointer(*([f"key {s} 1" for s in syms] if down else [f"key {s} 0" for s in reversed(syms)]))

    def type(self, text):
        """Each character as its keysym (Latin-1 its own, others 0x01000000 more than the code
        point): mutter's keyboard finds or makes a key for it, wl_kwin_drive takes the key of the
        US layout that gives it."""
        for c in text:
            sym = ord(c) if 0x20 <= ord(c) <= 0x7E or 0xA0 <= ord(c) <= 0xFF else 0x01000000 + ord(c)
            self.pointer(f"key {sym} 1", f"key {sym} 0")
            time.sleep(0.06)

    def key(self, keys):
        *modifiers, key = keys.split("+")
        syms = [self.keysym(m) for m in modifiers]
        main = self.keysym(key)
        commands = [f"key {s} 1" for s in syms] + [f"key {main} 1", f"key {main} 0"] + \
            [f"key {s} 0" for s in reversed(syms)]
        self.pointer(*commands)


class Gnome(KeysymKeys, Sway):
    """GNOME Shell headless on one virtual monitor, as the test user, with the session bus (given
    as the system bus too, else it stops at its look for the login manager), the desktop portal
    with GNOME's backend and the screenshot permission granted in the permission store. The
    input goes through mutter's remote-desktop session (wl_gnome_drive), the screen comes back
    through the portal (wl_screen --portal): GNOME Shell has no screen copy for grim."""

    def __init__(self, width, height, helpers, log=None, grant=True, **ignored):
        self.uid, self.gid = session_user()
        self.switch = os.geteuid() != self.uid
        self.helpers = helpers
        self.procs = []
        self.log = log or subprocess.DEVNULL
        self.monitors, self.scales, self.positions, self.exact = [], [1], [], False
        self.runtime = tempfile.mkdtemp(prefix="qv-gnome-")
        os.chown(self.runtime, self.uid, self.gid)
        os.chmod(self.runtime, 0o700)
        self.bin = os.path.join(self.runtime, "bin")
        os.makedirs(self.bin)
        for name in ("wl_pattern", "wl_gnome_drive", "wl_screen"):
            shutil.copy2(os.path.join(helpers, name), self.bin)
        bus = os.path.join(self.runtime, "bus")
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.runtime,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CURRENT_DESKTOP": "GNOME",
            # As a GNOME session has it: GNOME 48's portal backend serves the screenshot only in
            # a session of a type it knows (else "exposing settings only").
            "XDG_SESSION_TYPE": "wayland",
            "LANG": "C.UTF-8",
            "WAYLAND_DISPLAY": "wayland-qv",
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={bus}",
            "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={bus}",
        }
        self.width, self.height, self.scale = width, height, 1
        try:
            # The bus's services (the portal) start with this environment: WAYLAND_DISPLAY included.
            self.popen([_need("dbus-daemon"), "--session", "--nofork", "--nopidfile", f"--address=unix:path={bus}"])
            self._wait_for_file(bus, "the session bus")
            self.shell = self.popen([_need("gnome-shell"), "--headless", "--wayland", "--no-x11",
                                     "--virtual-monitor", f"{width}x{height}", "--wayland-display=wayland-qv"])
            self._wait_for_file(os.path.join(self.runtime, "wayland-qv"), "GNOME Shell's socket")
            self._wait_for_name("org.gnome.Shell.Screenshot")
            if grant:
                self.permission("yes")
            self._wait_for_name("org.gnome.Mutter.RemoteDesktop")
            # The remote-desktop session once GNOME Shell is done with its start.
            self._leave_overview()
            self.drive = self.popen([os.path.join(self.bin, "wl_gnome_drive"), str(width), str(height)],
                                    stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE)
            Lines(self.drive).wait_for("READY", "mutter's remote-desktop session", timeout=90)
            # The overview closed through its property leaves the keyboard with GNOME Shell
            # itself until a key goes to the desktop: Escape, which there does nothing.
            self.key("Escape")
            self.pointer(f"move {width - 1} {height - 1}")
        except BaseException:
            self.close()
            raise

    def _overview(self):
        # GNOME Shell on a software renderer may not answer its bus for many seconds while the
        # machine is busy (seen: over 15 s with several suites at once): wait as long as a start.
        done = self.run([_need("busctl"), "--user", f"--timeout={OVERVIEW_WAIT}", "get-property", "org.gnome.Shell",
                         "/org/gnome/Shell", "org.gnome.Shell", "OverviewActive"], timeout=OVERVIEW_WAIT + 5,
                        check=False)
        return done.stdout.decode().strip() == "b true"

    def _leave_overview(self, appear=10.0, quiet_for=2.0):
        """GNOME Shell shows its overview once its start's animation is over (within `appear`
        seconds), and again when a close came during the animation: closed (its OverviewActive
        property) until it has stayed away `quiet_for` seconds."""
        started = time.monotonic()
        seen, quiet = False, None
        while time.monotonic() - started < START_TIMEOUT:
            if self._overview():
                seen, quiet = True, None
                self.run([_need("busctl"), "--user", f"--timeout={OVERVIEW_WAIT}", "set-property", "org.gnome.Shell",
                          "/org/gnome/Shell", "org.gnome.Shell", "OverviewActive", "b", "false"],
                         timeout=OVERVIEW_WAIT + 5, check=False)
                time.sleep(0.3)
                continue
            quiet = quiet or time.monotonic()
            if (seen and time.monotonic() - quiet >= quiet_for) or \
                    (not seen and time.monotonic() - started >= appear):
                return
            time.sleep(0.1)
        raise SessionError("GNOME Shell stays in its overview")

    def settle(self):
        # Once started, the overview comes with a window at once or not at all.
        self._leave_overview(appear=0.5, quiet_for=0.5)

    def portal_files(self):
        return [os.path.join(self.runtime, "Screenshot*.png")]

    def permission(self, value):
        """The screenshot permission of programs outside a sandbox (app id "")."""
        self.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.impl.portal.PermissionStore",
                  "--object-path", "/org/freedesktop/impl/portal/PermissionStore", "--method",
                  "org.freedesktop.impl.portal.PermissionStore.SetPermission", "screenshot", "true",
                  "screenshot", "", f"['{value}']"])

    def screen(self, cursor=False):
        return parse_ppm(self.run([os.path.join(self.bin, "wl_screen"), "--portal"], timeout=30).stdout)

    def swaymsg(self, command):
        raise SessionError("GNOME Shell has no sway IPC")


class Kde(KeysymKeys, Sway):
    """KDE Plasma's compositor: KWin on a virtual output, OpenGL compositing on the software
    renderer, as the test user, with its own session bus, over which the desktop portal with
    KDE's backend starts when first asked, and a pictures folder for the portal's screenshots.
    KWin's packaged binary carries a file capability that a container may refuse it: a copy
    without it runs here. KWin gives its fake input and its ScreenShot2 interface only to
    programs it trusts; these tests start it with those checks off, so that the input goes in
    through the fake input (wl_kwin_drive) and the screen comes back through ScreenShot2
    (wl_screen --kwin), the pointer left out as grim leaves it out."""

    def __init__(self, width, height, helpers, log=None, scale=1, pictures=True, **ignored):
        self.uid, self.gid = session_user()
        self.switch = os.geteuid() != self.uid
        self.helpers = helpers
        self.procs = []
        self.log = log or subprocess.DEVNULL
        self.monitors, self.positions = [], []
        self.scales, self.exact = [scale], False
        self.runtime = tempfile.mkdtemp(prefix="qv-kde-")
        os.chown(self.runtime, self.uid, self.gid)
        os.chmod(self.runtime, 0o700)
        self.bin = os.path.join(self.runtime, "bin")
        os.makedirs(self.bin)
        for name in ("wl_pattern", "wl_kwin_drive", "wl_screen"):
            shutil.copy2(os.path.join(helpers, name), self.bin)
        # A copy is made without the file's extended attributes, the capability among them.
        kwin = os.path.join(self.bin, "kwin_wayland")
        shutil.copyfile(_need("kwin_wayland"), kwin)
        os.chmod(kwin, 0o755)
        bus = os.path.join(self.runtime, "bus")
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.runtime,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CURRENT_DESKTOP": "KDE",
            "LANG": "C.UTF-8",
            "WAYLAND_DISPLAY": "wayland-qv",
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={bus}",
            # The portal's backend is a Qt program: on the compositor, not looking for X.
            "QT_QPA_PLATFORM": "wayland",
            "XCURSOR_PATH": os.path.join(self.runtime, "icons"),
        }
        if pictures:
            os.makedirs(os.path.join(self.runtime, "Pictures"))
            self.give(os.path.join(self.runtime, "Pictures"))
        self.width, self.height, self.scale = width, height, scale
        no_notification_server(self.runtime, self.uid, self.gid)
        try:
            # The bus's services (the portal) start with this environment.
            self.popen([_need("dbus-daemon"), "--session", "--nofork", "--nopidfile", f"--address=unix:path={bus}"])
            self._wait_for_file(bus, "the session bus")
            # --width and --height are the output's size in the layout; its mode is that times the scale.
            self.kwin = self.popen([kwin, "--virtual", "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities",
                                    "--socket", "wayland-qv", "--width", str(round(width / scale)),
                                    "--height", str(round(height / scale)),
                                    "--scale", str(scale)],
                                   extra_env={"KWIN_COMPOSE": "O2", "KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1",
                                              "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1",
                                              # Each row's KWin draws with a few threads: rows run side by side.
                                              "LP_NUM_THREADS": "2"})
            self._wait_for_file(os.path.join(self.runtime, "wayland-qv"), "KWin's socket")
            self._wait_for_name("org.kde.KWin")
            self.drive = self.popen([os.path.join(self.bin, "wl_kwin_drive")], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE)
            Lines(self.drive).wait_for("READY", "KWin's fake input")
            self.pointer(f"move {width - 1} {height - 1}")
            deadline = time.monotonic() + START_TIMEOUT
            while True:
                w, h, _ = self.screen()
                if (w, h) == (width, height):
                    break
                if time.monotonic() > deadline:
                    raise SessionError(f"KWin's workspace is {w}x{h}, not {width}x{height}")
                time.sleep(0.05)
        except BaseException:
            self.close()
            raise

    def portal_files(self):
        return [os.path.join(self.runtime, "Pictures", "Screenshot_*.png")]

    def screen(self, cursor=False):
        argv = [os.path.join(self.bin, "wl_screen"), "--kwin"] + (["--cursor"] if cursor else [])
        return parse_ppm(self.run(argv, timeout=30).stdout)

    def swaymsg(self, command):
        raise SessionError("KWin has no sway IPC")

    def close_request(self, app_id):
        """KWin asks the windows of this app id (their resource class) to close: through a script
        of its own, loaded and run over the bus."""
        self.scripts = getattr(self, "scripts", 0) + 1
        name = f"qv-close-{self.scripts}"
        script = os.path.join(self.runtime, name + ".js")
        with open(script, "w") as f:
            # KWin 6 calls the list windowList, KWin 5 clientList.
            f.write("(workspace.windowList ? workspace.windowList() : workspace.clientList()).forEach(function (c) {\n"
                    f"    if (c.resourceClass == {json.dumps(app_id)}) c.closeWindow();\n"
                    "});\n")
        self.give(script)
        done = self.run([_need("busctl"), "--user", "call", "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                         "loadScript", "ss", script, name])
        number = done.stdout.decode().split()[-1]
        self.run([_need("busctl"), "--user", "call", "org.kde.KWin", f"/{number}", "org.kde.kwin.Script", "run"])
