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
import subprocess
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import e2e  # noqa: E402  (the shared runner's verbs, X server and checks)

X11_TABLE = os.path.join(HERE, "scenarios.json")
MAKE_CURSOR = os.path.join(HERE, "..", "tools", "make_cursor.py")


class NativeProgram(e2e.WineProgram):
    """The native quorvane, started directly on the scenario's display. Waiting for it and
    reading its output work as for the Wine runner's program."""

    window_class = "Quorvane"

    def __init__(self, options, workdir):
        self.exe = os.path.join(os.path.abspath(options.exe_dir), "quorvane")
        if not os.access(self.exe, os.X_OK):
            e2e.fail(f"needs the native build: no {self.exe}")
        self.workdir = workdir
        self.log_path = os.path.join(workdir, "program.log")
        self.proc = None
        self.display = None

    def start(self, argv, env):
        self.display = env.get("DISPLAY")
        argv = [a.replace("{work}", self.workdir) for a in argv]
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen([self.exe] + argv, env=env, stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=log)

    def leftover_processes(self):
        """Processes of this program on this scenario's display."""
        marker = f"DISPLAY={self.display}".encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.path.realpath(f"/proc/{pid}/exe") != os.path.realpath(self.exe):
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


e2e.RUNNERS["x11"] = NativeProgram

# Extra options of the X server, per scenario ("xvfb" in a row), e.g. a server without MIT-SHM.
_xvfb_extra = []


class XServerWithOptions(e2e.XServer):
    def __init__(self, width, height, log):
        if not _xvfb_extra:
            super().__init__(width, height, log)
            return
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


e2e.XServer = XServerWithOptions


class NativeScenario(e2e.Scenario):
    """The shared verbs, and those only the native program's rows use."""

    def run(self):
        self.probes = []
        try:
            return super().run()
        finally:
            for probe in self.probes:
                e2e.stop_process(probe)

    def _probe(self, *argv):
        return [self.options.probe] + list(argv)

    def step_hold_grab(self):
        """Another client holds the pointer: the program must still come up, without it."""
        proc = subprocess.Popen(self._probe("grab"), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                text=True, env=self.x.env, stderr=subprocess.DEVNULL)
        self.probes.append(proc)
        e2e.Lines(proc.stdout).wait_for("GRABBED", "the other client's pointer grab")

    def step_start_clipboard_manager(self):
        proc = subprocess.Popen(self._probe("manager"), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                text=True, env=self.x.env, stderr=subprocess.DEVNULL)
        self.probes.append(proc)
        self.manager_lines = e2e.Lines(proc.stdout)
        self.manager_lines.wait_for("MANAGING", "the clipboard manager")

    def step_expect_handed_over(self):
        def saved():
            return any(line.startswith("SAVED ") and line != "SAVED 0" for line in self.manager_lines.all)
        e2e.poll("the clipboard manager to have saved the picture", saved)

    def step_expect_clipboard_refuses(self, target):
        done = e2e.run_tool([e2e.need_tool("xclip"), "-selection", "clipboard", "-t", target, "-o"],
                            self.x.env, check=False)
        if done.returncode == 0:
            e2e.fail(f"the clipboard gave {len(done.stdout)} bytes for {target}, which it does not offer")

    def step_clipboard_transfer(self, target, mode, want):
        """A requestor that takes the answer in pieces and then vanishes or stalls."""
        proc = subprocess.Popen(self._probe("incr", target, mode), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True, env=self.x.env, stderr=subprocess.DEVNULL)
        self.probes.append(proc)
        e2e.Lines(proc.stdout).wait_for(want, f"the clipboard's answer for {target} to be {want}")

    def step_make_cursor(self, rgb):
        e2e.run_tool([sys.executable, MAKE_CURSOR, os.path.join(self.workdir, "pointer.cur"), rgb],
                     self.x.env)

    def step_move_pointer(self, x, y):
        e2e.run_tool([e2e.need_tool("xdotool"), "mousemove", str(x), str(y)], self.x.env)

    def step_expect_cursor(self, width, height, xhot, yhot, rgb):
        want = f"CURSOR {width} {height} {xhot} {yhot} {rgb}"
        seen = []

        def probe():
            done = e2e.run_tool(self._probe("cursor"), self.x.env, check=False)
            seen[:] = [done.stdout.decode(errors="replace").strip()]
            return seen[0] == want
        try:
            e2e.poll("the pointer's image", probe)
        except e2e.Failure as failure:
            e2e.fail(f"{failure}: {seen[0]!r}, want {want!r}")


def tables():
    with open(e2e.TABLE) as f:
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
        e2e.say(f"FAILED: status {done.returncode}, standard error {lines!r}")
        return 1
    e2e.say(f"status {done.returncode}: {lines[0]}")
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
        e2e.say(f"FAILED: no scenario named {options.scenario!r}")
        return 1
    row = matching[0]
    _xvfb_extra[:] = row.get("xvfb", [])
    run_options = types.SimpleNamespace(runner="x11", exe_dir=options.exe_dir, helpers=options.helpers,
                                        probe=os.path.abspath(options.probe or ""),
                                        work=os.path.abspath(options.work), prefix=None)
    try:
        return 0 if NativeScenario(shared, row, run_options).run() else 1
    except e2e.Failure as failure:
        e2e.say(f"FAILED: {failure}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
