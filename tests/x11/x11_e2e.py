#!/usr/bin/env python3
"""The end-to-end scenarios against the native X11 program: the second runner of the shared
scenario table (tests/e2e/scenarios.json), plus the rows of this folder's scenarios.json that
only the native program has (its key codes, cursor files, clipboard protocol, grabs held by other
clients, a server without MIT-SHM). Same pattern, same verbs, same checks; a few verbs more.

  x11_e2e.py list
  x11_e2e.py run --scenario NAME --exe-dir BIN --helpers E2E_BIN --probe X11_PROBE --work DIR
  x11_e2e.py no-display --exe-dir BIN     the program without a reachable display
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from harness import common, scenario, wine, xserver  # noqa: E402  (the shared verbs, X server and checks)

SHARED_TABLE = os.path.join(HERE, "..", "e2e", "scenarios.json")
X11_TABLE = os.path.join(HERE, "scenarios.json")
MAKE_CURSOR = os.path.join(HERE, "..", "tools", "make_cursor.py")


class NativeProgram(wine.WineProgram):
    """The native quorvane, started directly on the scenario's display. Waiting for it and
    reading its output work as for the Wine runner's program."""

    window_class = "Quorvane"

    def __init__(self, options, workdir):
        self.exe = os.path.join(os.path.abspath(options.exe_dir), "quorvane")
        if not os.access(self.exe, os.X_OK):
            common.fail(f"needs the native build: no {self.exe}")
        self.workdir = workdir
        self.prefix = None
        self.log_path = os.path.join(workdir, "program.log")
        self.proc = None
        self.display = None

    def start(self, argv, env):
        self._run([self.exe] + [self._host_paths(a) for a in argv], env)

    def _run(self, argv, env):
        self.display = env.get("DISPLAY")
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def host_path(self, path):
        """Drive C of the Windows rows is a folder of the scenario here."""
        drive, _, rest = path.partition(":")
        if drive.upper() != "C" or not rest.startswith("\\"):
            common.fail(f"{path!r} is not a path of drive C")
        return os.path.join(self.workdir, "drive_c", *filter(None, rest.split("\\")))

    def _host_paths(self, text):
        return re.sub(r"[Cc]:\\[^\"]*", lambda m: self.host_path(m.group(0)), text)

    def install(self, folder):
        """The program and its hook library side by side, as the build leaves them."""
        target = self.host_path(folder)
        os.makedirs(target, exist_ok=True)
        for name in ("quorvane", "libQuorvaneDll.so"):
            shutil.copy2(os.path.join(os.path.dirname(self.exe), name), target)

    def start_typed(self, line, env):
        """The line as a shell hands it over: double quotes group and are removed, backslashes
        stay. The Windows program's name is the installed native program, and paths of drive C
        are the scenario's folders."""
        words, word, quoted, any_char = [], "", False, False
        for c in line:
            if c == '"':
                quoted, any_char = not quoted, True
            elif c in " \t" and not quoted:
                if any_char:
                    words.append(word)
                word, any_char = "", False
            else:
                word, any_char = word + c, True
        if any_char:
            words.append(word)
        program = self.host_path(words[0])
        if program.lower().endswith(".exe"):
            program = program[:-4]
        self._run([program] + [self._host_paths(w) for w in words[1:]], env)

    def leftover_processes(self):
        """Processes of this program on this scenario's display."""
        marker = f"DISPLAY={self.display}".encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.path.basename(os.path.realpath(f"/proc/{pid}/exe")) != "quorvane":
                    continue
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if marker not in f.read().split(b"\0"):
                        continue
            except OSError:
                continue
            found.append(pid)
        return found

    def close(self):
        if self.running():
            self.proc.kill()
            self.proc.wait()


wine.RUNNERS["x11"] = NativeProgram

# Extra options of the X server, per scenario ("xvfb" in a row), e.g. a server without MIT-SHM.
_xvfb_extra = []
_probe = []


class NativeDesktop(xserver.XServer):
    """The scenario's X server with a clipboard manager on it, as Linux desktops run one: the
    picture outlives the program only by the manager (on Windows the system keeps it)."""

    def __init__(self, width, height, log):
        real_popen = subprocess.Popen

        def popen(argv, *args, **kwargs):
            if argv and argv[0].endswith("Xvfb"):
                argv = list(argv) + _xvfb_extra
            return real_popen(argv, *args, **kwargs)
        subprocess.Popen = popen
        try:
            super().__init__(width, height, log)
        finally:
            subprocess.Popen = real_popen
        self.manager = None
        try:
            self.manager = subprocess.Popen(_probe + ["manager"], stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                            text=True, env=self.env)
            self.manager_lines = common.Lines(self.manager.stdout)
            self.manager_lines.wait_for("MANAGING", "the clipboard manager")
        except BaseException:
            # A manager that does not come up must not leave its X server behind.
            if self.manager is not None:
                common.stop_process(self.manager)
            super().close()
            raise

    def close(self):
        common.stop_process(self.manager)
        super().close()




class NativeScenario(scenario.Scenario):
    """The shared verbs, and those only the native program's rows use."""

    server_class = NativeDesktop

    def run(self):
        self.probes = []
        self.second = None
        try:
            return super().run()
        finally:
            for probe in self.probes:
                common.stop_process(probe)
            if self.second is not None:
                self.second.close()

    def step_start_second(self):
        """A second instance of the program on the same display, with the same command line."""
        workdir = os.path.join(self.workdir, "second")
        os.makedirs(workdir, exist_ok=True)
        self.second = NativeProgram(self.options, workdir)
        self.second.start(self.row["args"], self.x.env)

    def step_wait_second_overlay(self):
        """The second instance's overlay is up over the first's; the steps after it act on it."""
        first = self.overlay

        def probe():
            if not self.second.running():
                common.fail(f"the second instance ended (status {self.second.exit_status()})")
            for window in self.watcher.of_class(self._program_class()):
                if window["mapped"] and window["id"] != first and \
                        (window["x"], window["y"], window["w"], window["h"]) == (0, 0, self.width, self.height):
                    return window["id"]
            return None
        self.first_overlay = first
        self.overlay = common.poll("the second overlay at 0,0 with the screen's size", probe, common.START_TIMEOUT)

    def step_wait_second_exit(self):
        """The second instance ended; the steps after it act on the first one's overlay again."""
        if self.second.wait_exit(common.STEP_TIMEOUT) is None:
            common.fail("the second instance still runs")
        self.overlay = self.first_overlay

    def _probe(self, *argv):
        return _probe + list(argv)

    def step_hold_grab(self):
        """Another client holds the pointer: the program must still come up, without it."""
        proc = subprocess.Popen(self._probe("grab"), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                text=True, env=self.x.env, stderr=subprocess.DEVNULL)
        self.probes.append(proc)
        common.Lines(proc.stdout).wait_for("GRABBED", "the other client's pointer grab")

    def step_expect_multiple(self, targets, want):
        done = common.run_tool(self._probe("multiple", *targets), self.x.env)
        got = done.stdout.decode(errors="replace").strip()
        if got != want:
            common.fail(f"MULTIPLE request for {targets}: {got!r}, want {want!r}")

    def step_expect_handed_over(self):
        def saved():
            return any(line.startswith("SAVED ") and line != "SAVED 0" for line in self.x.manager_lines.all)
        common.poll("the clipboard manager to have saved the picture", saved)

    def step_expect_clipboard_refuses(self, target):
        done = common.run_tool([common.need_tool("xclip"), "-selection", "clipboard", "-t", target, "-o"],
                            self.x.env, check=False)
        if done.returncode == 0:
            common.fail(f"the clipboard gave {len(done.stdout)} bytes for {target}, which it does not offer")

    def step_clipboard_transfer(self, target, mode, want):
        """A requestor that takes the answer in pieces and then vanishes or stalls."""
        proc = subprocess.Popen(self._probe("incr", target, mode), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True, env=self.x.env, stderr=subprocess.DEVNULL)
        self.probes.append(proc)
        common.Lines(proc.stdout).wait_for(want, f"the clipboard's answer for {target} to be {want}")


def tables():
    with open(SHARED_TABLE) as f:
        shared = json.load(f)
    with open(X11_TABLE) as f:
        own = json.load(f)
    return shared, shared["scenarios"] + own["scenarios"]


def no_display(exe_dir):
    """No reachable display: one line on standard error and a non-zero status, at once."""
    exe = os.path.join(os.path.abspath(exe_dir), "quorvane")
    env = dict(os.environ, DISPLAY=":0.bogus-display-name")
    done = subprocess.run([exe], env=env, capture_output=True, timeout=30)
    lines = done.stderr.decode(errors="replace").splitlines()
    if done.returncode == 0 or len(lines) != 1 or "cannot open display" not in lines[0]:
        common.say(f"FAILED: status {done.returncode}, standard error {lines!r}")
        return 1
    common.say(f"status {done.returncode}: {lines[0]}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["run", "list", "no-display"])
    parser.add_argument("--scenario")
    parser.add_argument("--exe-dir", default="")
    parser.add_argument("--helpers", help="folder of qv_pattern and qv_xwatch")
    parser.add_argument("--probe", help="the x11_probe program")
    parser.add_argument("--work", default="/tmp/quorvane-x11-e2e")
    options = parser.parse_args()
    shared, rows = tables()
    if options.command == "list":
        print("\n".join(row["name"] for row in rows))
        return 0
    if options.command == "no-display":
        return no_display(options.exe_dir)
    matching = [row for row in rows if row["name"] == options.scenario]
    if not matching:
        common.say(f"FAILED: no scenario named {options.scenario!r}")
        return 1
    row = matching[0]
    _xvfb_extra[:] = row.get("xvfb", [])
    _probe[:] = [os.path.abspath(options.probe or "x11_probe")]
    run_options = types.SimpleNamespace(runner="x11", exe_dir=options.exe_dir, helpers=options.helpers,
                                        work=os.path.abspath(options.work), prefix=None)
    try:
        return 0 if NativeScenario(shared, row, run_options).run() else 1
    except common.Failure as failure:
        common.say(f"FAILED: {failure}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
