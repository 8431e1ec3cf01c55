#!/usr/bin/env python3
"""The end-to-end scenarios against the native X11 program: the second runner of the shared
scenario table (tests/e2e/scenarios.json), plus the rows of this folder's scenarios.json that
only the native program has (its key codes, cursor files, clipboard protocol, grabs held by other
clients, a server without MIT-SHM). Same pattern, same verbs, same checks; a few verbs more.

  x11_e2e.py list
  x11_e2e.py run --scenario NAME --exe-dir BIN --helpers E2E_BIN --probe X11_PROBE --work DIR
  x11_e2e.py no-display --exe-dir BIN     the program without a reachable display
  x11_e2e.py bench-end [--rounds N] --exe-dir BIN --helpers E2E_BIN --probe X11_PROBE --work DIR
                                          the end's figures with each kind of clipboard manager
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from harness import common, scenario, screen, wine, xserver  # noqa: E402  (the shared verbs, X server and checks)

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
        self.session = False

    def begin_session(self, env):
        """Every start of a scenario already shares its one X server: nothing more to begin."""
        self.session = True

    def require_session(self, what):
        pass

    def start(self, argv, env):
        self._run([self.exe] + [self._host_paths(a) for a in argv], env)

    def _run(self, argv, env):
        self.display = env.get("DISPLAY")
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def settings_path(self):
        """The usual file under the XDG_CONFIG_HOME that the scenario gives the program."""
        return os.path.join(self.workdir, "config", "quorvane", "quorvane.conf")

    def run_capture(self, argv, env):
        done = common.run_tool([self.exe] + list(argv), env, timeout=60)
        return done.stdout.decode(errors="replace")

    def host_path(self, path):
        """Drive C of the Windows rows is a folder of the scenario here."""
        drive, _, rest = path.partition(":")
        if drive.upper() != "C" or not rest.startswith("\\"):
            common.fail(f"{path!r} is not a path of drive C")
        return os.path.join(self.workdir, "drive_c", *filter(None, rest.split("\\")))

    def _host_paths(self, text):
        return re.sub(r"[Cc]:\\[^\"]*", lambda m: self.host_path(m.group(0)), text)

    def local_path(self, path):
        return path

    def install(self, folder):
        """The program, its hook library, its keeper and its Wayland backend (where built) side
        by side, as the build leaves them."""
        target = self.host_path(folder)
        os.makedirs(target, exist_ok=True)
        for name in ("quorvane", "libQuorvaneDll.so", "quorvane-keeper", "quorvane-wayland.so"):
            source = os.path.join(os.path.dirname(self.exe), name)
            if name != "quorvane-wayland.so" or os.path.exists(source):
                shutil.copy2(source, target)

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
# The clipboard manager on the scenario's display ("manager" in a row): "answers" (the
# default), "silent" (owns CLIPBOARD_MANAGER and never answers SAVE_TARGETS), "slow" (starts on
# SAVE_TARGETS only 300 ms later) or "none".
_manager = ["answers"]
# (to the overlay's unmap, to the process's end) in seconds, of each timed end: for bench-end.
_end_figures = []


class NativeDesktop(xserver.XServer):
    """The scenario's X server with a clipboard manager on it, as Linux desktops run one: the
    picture outlives the program only by the manager (on Windows the system keeps it)."""

    def __init__(self, width, height, log, monitors=None, server="xvfb"):
        real_popen = subprocess.Popen

        def popen(argv, *args, **kwargs):
            if argv and argv[0].endswith("Xvfb"):
                argv = list(argv) + _xvfb_extra
            return real_popen(argv, *args, **kwargs)
        subprocess.Popen = popen
        try:
            super().__init__(width, height, log, monitors=monitors, server=server)
        finally:
            subprocess.Popen = real_popen
        self.manager = None
        if _manager[0] == "none":
            return
        try:
            mode = [] if _manager[0] == "answers" else [_manager[0]]
            self.manager = subprocess.Popen(_probe + ["manager"] + mode, stdin=subprocess.DEVNULL,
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
        if self.manager is not None:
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

    def step_expect_monitors(self, monitors, bounds):
        """The program's own query finds these monitors ([x, y, w, h], in any order) and
        covers `bounds` with -allscreens."""
        lines = common.run_tool(self._probe("monitors"), self.x.env).stdout.decode().splitlines()
        found = sorted([int(v) for v in line.split()[1:]] for line in lines if line.startswith("MONITOR "))
        covered = next(([int(v) for v in line.split()[1:]] for line in lines if line.startswith("BOUNDS ")), None)
        if found != sorted(monitors) or covered != bounds:
            common.fail(f"the monitors found are {found} with bounds {covered}, want {sorted(monitors)} with {bounds}")

    def step_hold_grab(self):
        """Another client holds the pointer: the program must still come up, without it."""
        proc = subprocess.Popen(self._probe("grab"), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                text=True, env=self.x.env, stderr=subprocess.DEVNULL)
        self.probes.append(proc)
        common.Lines(proc.stdout).wait_for("GRABBED", "the other client's pointer grab")

    def step_expect_multiple(self, targets, want):
        """A MULTIPLE request for the targets answers `want`, as the probe prints it."""
        done = common.run_tool(self._probe("multiple", *targets), self.x.env)
        got = done.stdout.decode(errors="replace").strip()
        if got != want:
            common.fail(f"MULTIPLE request for {targets}: {got!r}, want {want!r}")

    def step_expect_handed_over(self):
        """The clipboard manager of the desktop saved the program's picture (a SAVED line of it)."""
        def saved():
            return any(line.startswith("SAVED ") and line != "SAVED 0" for line in self.x.manager_lines.all)
        common.poll("the clipboard manager to have saved the picture", saved)

    def step_expect_clipboard_refuses(self, target):
        """Asking the clipboard for the target (a MIME type) fails: the program does not offer it."""
        done = common.run_tool([common.need_tool("xclip"), "-selection", "clipboard", "-t", target, "-o"],
                            self.x.env, check=False)
        if done.returncode == 0:
            common.fail(f"the clipboard gave {len(done.stdout)} bytes for {target}, which it does not offer")

    # Neighbours that misbehave (qv_hostile), the end of the program, its keeper.

    def _hostile(self, *argv):
        return [os.path.join(os.path.dirname(_probe[0]), "qv_hostile")] + list(argv)

    def _hostile_running(self, argv, ready):
        proc = subprocess.Popen(self._hostile(*argv), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                text=True, env=self.x.env, stderr=subprocess.DEVNULL)
        self.probes.append(proc)
        lines = common.Lines(proc.stdout)
        lines.wait_for(ready, f"qv_hostile {argv[0]} to be {ready}")
        return proc, lines

    def _hostile_once(self, *argv):
        done = common.run_tool(self._hostile(*argv), self.x.env)
        return done.stdout.decode(errors="replace").strip()

    def step_hostile_request_on(self, which, target):
        """A request for `target` naming the overlay or the clipboard owner's own window as the
        requestor: the program must keep hearing its own windows."""
        window = self.overlay if which == "overlay" else "owner"
        got = self._hostile_once("request-on", window, target)
        if got != "SENT":
            common.fail(f"qv_hostile request-on {window}: {got!r}")

    def step_hostile_steal(self):
        """A neighbour that takes CLIPBOARD over and over, from before the start to the end."""
        self._hostile_running(["steal"], "STEALING")

    def step_hostile_forge_clear(self):
        """qv_hostile sends the clipboard owner a SelectionClear of its own making, as if it had
        taken the clipboard."""
        got = self._hostile_once("forge-clear")
        if got != "FORGED":
            common.fail(f"qv_hostile forge-clear: {got!r}")

    def step_expect_multiple_pairs(self, count, want):
        """A MULTIPLE request of `count` pairs from qv_hostile answers `want`."""
        got = self._hostile_once("multiple", str(count))
        if got != want:
            common.fail(f"MULTIPLE of {count} pairs: {got!r}, want {want!r}")

    def step_hostile_flood(self, count):
        """A flood of TARGETS requests, all in the server before the next step."""
        self.flood = self._hostile_running(["flood", str(count)], "FLOODED")

    def step_key_timed_exit(self, keys):
        """The key, then the end of the process; the time between them is printed (a figure, not
        a check: the benchmark's business)."""
        self._require_running(f"the keys {keys}")
        start = time.monotonic()
        common.run_tool([common.need_tool("xdotool"), "key", keys], self.x.env)
        self._timed_exit(start, f"key {keys}")

    def step_signal_timed_exit(self, name):
        """Sends the signal (SIGTERM, SIGINT, SIGHUP) and measures the time until the overlay is
        gone and until the process is."""
        self._require_running(f"the signal {name}")
        start = time.monotonic()
        self.program.proc.send_signal(getattr(signal, name))
        self._timed_exit(start, name)

    def _timed_exit(self, start, what):
        unmapped = None
        while self.program.running() and time.monotonic() - start < common.STEP_TIMEOUT:
            if unmapped is None and not any(w["mapped"] for w in self.watcher.of_class(self._program_class())
                                            if w["id"] == self.overlay):
                unmapped = time.monotonic()
            time.sleep(0.002)
        status = self.program.wait_exit(0.1)
        if status is None:
            common.fail(f"the program still runs {common.STEP_TIMEOUT}s after {what}")
        end = time.monotonic()
        _end_figures.append(((unmapped or end) - start, end - start))
        common.say(f"{what}: overlay unmapped after "
                f"{(unmapped or end) * 1000 - start * 1000:.0f} ms, process ended after "
                f"{(end - start) * 1000:.0f} ms, status {status}")

    def step_expect_flood_unanswered(self):
        """The program ended before it had answered the whole flood: input came first."""
        proc, lines = self.flood
        proc.stdin.close()
        lines.wait_end(common.STEP_TIMEOUT)
        answer = [line for line in lines.all if line.startswith("ANSWERED")]
        if not answer:
            common.fail("the flooding client gave no count of answers")
        common.say(f"flood: {answer[0]}")
        _, answered, _, count = answer[0].split()
        if int(answered) >= int(count):
            common.fail(f"every request of the flood was answered before the exit key: {answer[0]}")

    def _keepers(self):
        return xserver.keeper_processes(self.x.display)

    def step_wait_keeper(self):
        """Our keeper holds the picture after the end (no clipboard manager took it)."""
        common.poll("the keeper to hold the clipboard", self._keepers)

    def step_kill_keeper(self):
        """The keeper that the running program started to wait for its end is killed."""
        self._require_running("the keeper's end")
        for pid in common.poll("the program's keeper to wait beside it", self._keepers):
            os.kill(int(pid), signal.SIGKILL)
        common.poll("the killed keeper to be gone", lambda: not self._keepers())

    def step_wait_keeper_gone(self):
        """No keeper is left: another program took the clipboard. A manager that was slow to
        start fetching the picture may find a keeper serving it, which ends when the manager
        takes the clipboard."""
        common.poll("the keeper to end once another program took the clipboard", lambda: not self._keepers())

    def step_wait_keeper_gone_within(self, seconds):
        """As wait_keeper_gone, with a bound: a transfer under way must not hold the keeper up
        once the clipboard is another program's."""
        started = time.monotonic()
        common.poll(f"the keeper to end within {seconds}s of the take", lambda: not self._keepers(),
                    timeout=seconds)
        common.say(f"keeper gone {time.monotonic() - started:.2f}s after the take")

    def step_kill_xserver(self):
        """The X server goes away under the overlay: the program must end by itself, soon, with a
        non-zero status and a line that says why."""
        self._require_running("its X server went away")
        started = time.monotonic()
        common.stop_process(self.x.proc)
        status = self.program.wait_exit(5)
        if status is None:
            common.fail("the program still runs 5 s after its X server went away")
        common.say(f"FIGURE the program ended {(time.monotonic() - started) * 1000:.0f} ms after its "
                   f"X server went away, status {status}")
        if status == 0:
            common.fail("the program ended with status 0 though its X server went away")
        tail = self.program.log_tail()
        if "quorvane: the X server" not in tail:
            common.fail(f"the program said nothing of the X server's end: {tail[-300:]!r}")
        if self._keepers():
            common.fail("a keeper was left for the display that went away")

    def step_install_without_keeper(self, folder):
        """An install that lacks the keeper (a partial copy of the program's files)."""
        self.program.install(folder)
        os.remove(os.path.join(self.program.host_path(folder), "quorvane-keeper"))

    def step_make_fifo(self, path):
        """Makes a named pipe at the path."""
        target = self.program.host_path(path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        os.mkfifo(target)

    def step_expect_read_pattern(self, target):
        """The clipboard's picture as the keeper reads another owner's (whole or in pieces)."""
        data = common.run_tool(self._probe("read", target), self.x.env).stdout
        problem = screen.difference(screen.to_ppm(data, target.split("/")[1], self.x.env), self.width,
                                    self.height, self.want)
        if problem:
            common.fail(f"the {target} picture read is not the pattern: {problem}")

    def step_clipboard_transfer(self, target, mode, want):
        """A requestor of `target` that takes the answer in pieces and then, as `mode` says,
        vanishes or stalls; the program's answer (INCR, DIRECT or REFUSED, as the probe prints it) is `want`."""
        proc = subprocess.Popen(self._probe("incr", target, mode), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True, env=self.x.env, stderr=subprocess.DEVNULL)
        self.probes.append(proc)
        common.Lines(proc.stdout).wait_for(want, f"the clipboard's answer for {target} to be {want}")


def tables():
    with open(SHARED_TABLE) as f:
        shared = json.load(f)
    with open(X11_TABLE) as f:
        own = json.load(f)
    # Rows that name their runners and not this one are left out (those of the Wine session).
    rows = [row for row in scenario.expand_cases(shared["scenarios"]) if "x11" in row.get("runners", ["x11"])]
    return shared, rows + list(scenario.expand_cases(own["scenarios"]))


def bench_end(options, shared, rows, rounds):
    """The end of the program with each kind of clipboard manager, `rounds` times each: prints
    the times from the exit key (xdotool's own start included) to the overlay's unmap and to
    the end of the process. Figures, not a check."""
    names = ["x11_end_with_answering_manager", "x11_end_without_manager", "x11_end_with_silent_manager",
             "x11_end_keeps_the_drawing"]
    print(f"{'scenario':34} {'runs':>4} {'unmap median':>12} {'end median':>10} {'end max':>8}  (ms)")
    status = 0
    for name in names:
        row = next(r for r in rows if r["name"] == name)
        _xvfb_extra[:] = row.get("xvfb", [])
        _manager[:] = [row.get("manager", "answers")]
        _end_figures.clear()
        for _ in range(rounds):
            try:
                if not NativeScenario(shared, row, options).run():
                    status = 1
            except common.Failure as failure:
                common.say(f"FAILED: {failure}")
                status = 1
        unmaps = sorted(f[0] * 1000 for f in _end_figures)
        ends = sorted(f[1] * 1000 for f in _end_figures)
        if ends:
            print(f"{name:34} {len(ends):4} {unmaps[len(unmaps) // 2]:12.0f} {ends[len(ends) // 2]:10.0f} "
                  f"{ends[-1]:8.0f}", flush=True)
    return status


def no_display(exe_dir):
    """No reachable display: one line on standard error and a non-zero status, at once."""
    exe = os.path.join(os.path.abspath(exe_dir), "quorvane")
    env = common.test_environ(DISPLAY=":0.bogus-display-name")
    done = subprocess.run([exe], env=env, capture_output=True, timeout=30)
    lines = done.stderr.decode(errors="replace").splitlines()
    if done.returncode == 0 or len(lines) != 1 or "cannot open display" not in lines[0]:
        common.say(f"FAILED: status {done.returncode}, standard error {lines!r}")
        return 1
    common.say(f"status {done.returncode}: {lines[0]}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["run", "list", "no-display", "bench-end"])
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--scenario")
    parser.add_argument("--exe-dir", default="")
    parser.add_argument("--helpers", help="folder of qv_pattern and qv_xwatch")
    parser.add_argument("--probe", help="the x11_probe program")
    parser.add_argument("--work", default="/tmp/quorvane-x11-e2e")
    parser.add_argument("--cursor-theme", action="store_true",
                        help="run the row under a cursor theme made for it (XCURSOR_PATH, XCURSOR_THEME)")
    parser.add_argument("--inside-wayland", action="store_true",
                        help="run the row as from a terminal of a Wayland desktop (a headless sway named "
                             "by WAYLAND_DISPLAY); its helpers are in --exe-dir")
    options = parser.parse_args()
    shared, rows = tables()
    if options.command == "list":
        print("\n".join(row["name"] for row in rows))
        return 0
    if options.command == "no-display":
        return no_display(options.exe_dir)
    if options.command == "bench-end":
        _probe[:] = [os.path.abspath(options.probe or "x11_probe")]
        run_options = types.SimpleNamespace(runner="x11", exe_dir=options.exe_dir, helpers=options.helpers,
                                            work=os.path.abspath(options.work), prefix=None)
        return bench_end(run_options, shared, rows, options.rounds)
    matching = [row for row in rows if row["name"] == options.scenario]
    if not matching:
        common.say(f"FAILED: no scenario named {options.scenario!r}")
        return 1
    row = matching[0]
    _xvfb_extra[:] = row.get("xvfb", [])
    _manager[:] = [row.get("manager", "answers")]
    _probe[:] = [os.path.abspath(options.probe or "x11_probe")]
    run_options = types.SimpleNamespace(runner="x11", exe_dir=options.exe_dir, helpers=options.helpers,
                                        work=os.path.abspath(options.work), prefix=None,
                                        cursor_theme=options.cursor_theme)
    # A shared row that the native program knowingly fails runs all the same, so that the mark
    # goes as soon as the difference does.
    known = row.get("differs", {}).get("x11")
    desktop = None
    if options.inside_wayland:
        sys.path.insert(0, os.path.join(HERE, "..", "wayland"))
        import wl_session
        try:
            desktop = wl_session.Sway(640, 480, os.path.abspath(options.exe_dir))
        except wl_session.SessionError as error:
            common.say(f"FAILED: the Wayland desktop: {error}")
            return 1
        os.environ["WAYLAND_DISPLAY"] = os.path.join(desktop.runtime, desktop.env["WAYLAND_DISPLAY"])
        common.say(f"a Wayland desktop is up: WAYLAND_DISPLAY={os.environ['WAYLAND_DISPLAY']}")
    try:
        passed = NativeScenario(shared, row, run_options).run()
    except common.Failure as failure:
        common.say(f"FAILED: {failure}")
        passed = False
    finally:
        if desktop is not None:
            desktop.close()
    if known:
        if passed:
            common.say(f"FAILED: passed, though marked as a known difference ({known}): remove the mark")
            return 1
        common.say(f"KNOWN DIFFERENCE, failure expected: {known}")
        return 0
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
