#!/usr/bin/env python3
"""Fault, load and soak cases of quorvane.exe under Wine on a virtual X display.

Each case gets a fresh Xvfb and its own copy of the booted Wine prefix (through the harness, tests/harness), starts
the real program next to small helpers of its own (qv_winhelper.exe in the same Wine prefix,
qv_xdrive on the X side) and checks what a person would see: windows, pixels, the pointer image,
the keys that reach another program, whether the program still answers, and how it ends.

  faults.py run --case NAME --prefix DIR --work DIR --helpers DIR --e2e-helpers DIR [--exe-dir DIR]
  faults.py list
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import common, wine, xserver  # noqa: E402
from harness.screen import Pattern, Watcher  # noqa: E402
from harness.common import Failure, Lines, fail, poll, say  # noqa: E402

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")

SCREEN = (1024, 768)
BLACK = "000000"


class Case:
    """One X server, one prefix copy, the program and the helpers; everything is closed at the end."""

    def __init__(self, options, name, screen=SCREEN):
        self.options = options
        self.name = name
        self.width, self.height = screen
        self.workdir = os.path.join(options.work, name)
        shutil.rmtree(self.workdir, ignore_errors=True)
        os.makedirs(self.workdir)
        self.started = time.monotonic()
        self.parts = []
        self.programs = []
        self._xlog = open(os.path.join(self.workdir, "xvfb.log"), "wb")
        self.program = wine.WineProgram(options, self.workdir)
        self.prefix = self.program.prefix
        self.programs.append(self.program)
        self.x = xserver.XServer(self.width, self.height, self._xlog)
        self.parts.append(self.x)
        self.env = self.x.env
        self.watcher = Watcher(options.e2e_helpers, self.env)
        self.parts.append(self.watcher)
        self.drive = XDrive(options.helpers, self.env)
        self.parts.append(self.drive)
        self.log(f"display {self.x.display}, screen {self.width}x{self.height}")

    def log(self, text):
        say(f"[{time.monotonic() - self.started:6.1f}s] {text}")

    def close(self):
        # The Wine server ends every Windows process of the prefix, the helpers among them.
        wine.stop_wineserver(self.prefix)
        for program in self.programs:
            if program.running():
                program.proc.kill()
                program.proc.wait()
        for part in reversed(self.parts):
            part.close()
        shutil.rmtree(self.prefix, ignore_errors=True)
        self._xlog.close()

    # The program.

    def start(self, args=(), program=None):
        program = program or self.program
        program.start(list(args), self.env)
        self.log(f"started quorvane.exe {' '.join(args)} (pid {program.proc.pid})")
        return program

    def second_program(self):
        """Another quorvane.exe process in the same prefix, so under the same Wine server."""
        other = wine.WineProgram.__new__(wine.WineProgram)
        other.exe, other.prefix = self.program.exe, self.prefix
        other.log_path = os.path.join(self.workdir, "program2.log")
        other.proc = None
        self.programs.append(other)
        return other

    def program_windows(self):
        return self.watcher.of_class(wine.WineProgram.window_class)

    def wait_overlay(self, size=None, count=1):
        """The ids of `count` mapped windows of the program at 0,0 with the given size."""
        size = size or (self.width, self.height)

        def probe():
            for program in self.programs:
                if program.proc is not None and not program.running():
                    fail(f"a program ended (status {program.exit_status()}) before its overlay showed")
            found = [w["id"] for w in self.program_windows()
                     if w["mapped"] and (w["x"], w["y"], w["w"], w["h"]) == (0, 0) + tuple(size)]
            return found if len(found) >= count else None
        try:
            ids = poll(f"{count} overlay window(s) at 0,0 of {size[0]}x{size[1]}", probe, common.START_TIMEOUT)
        except Failure as failure:
            seen = "; ".join(f"{w['id']} {w.get('w')}x{w.get('h')}+{w.get('x')}+{w.get('y')}"
                             f"{' mapped' if w['mapped'] else ''}" for w in self.program_windows())
            fail(f"{failure}; windows of the program: {seen or 'none'}")
        self.log(f"overlay mapped: {', '.join(ids)}")
        return ids

    def focus(self, window):
        xdotool = common.need_tool("xdotool")
        common.run_tool([xdotool, "windowfocus", window], self.env)

        def focused():
            done = common.run_tool([xdotool, "getwindowfocus"], self.env, check=False)
            return done.stdout.strip() == str(int(window, 16)).encode()
        poll(f"the keyboard focus on {window}", focused)

    def wait_exit(self, program=None, timeout=common.STEP_TIMEOUT):
        program = program or self.program
        status = program.wait_exit(timeout)
        if status is None:
            fail(f"the program (pid {program.proc.pid}) still runs {timeout}s later")
        self.log(f"program pid {program.proc.pid} ended with status {status}")
        return status

    def end_with_x(self, window, program=None):
        """Focuses the window, taps X and returns the seconds until the overlay is off the screen
        and until the process is gone."""
        self.focus(window)
        tapped = time.monotonic()
        self.drive.ask("key x")
        # Polled every few milliseconds: these are the figures of the exit time.
        program = program or self.program
        unmapped = ended = None
        while time.monotonic() - tapped < common.STEP_TIMEOUT and ended is None:
            if unmapped is None and not any(w["id"] == window and w["mapped"] for w in self.program_windows()):
                unmapped = time.monotonic()
            if not program.running():
                ended = time.monotonic()
            time.sleep(0.002)
        status = self.wait_exit(program)
        unmapped = unmapped or ended
        if status != 0:
            fail(f"the exit key ended the program with status {status}")
        self.log(f"X: overlay off the screen after {(unmapped - tapped) * 1000:.0f} ms, "
                 f"process gone after {(ended - tapped) * 1000:.0f} ms")
        return unmapped - tapped, ended - tapped

    def wine_pid(self, program=None):
        """The process of quorvane.exe itself (the Wine loader turns into it)."""
        program = program or self.program
        found = [int(line.split(":")[0]) for line in program.leftover_processes()]
        if program.proc.pid in found:
            return program.proc.pid
        if len(found) != 1:
            fail(f"cannot tell the process of quorvane.exe: {found}")
        return found[0]

    def rss_kib(self, pid):
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        fail(f"no VmRSS for process {pid}")

    # The Windows helper, in the same prefix.

    def win_helper(self, *argv, name="helper"):
        built = os.path.join(os.path.dirname(self.program.exe), "qv_winhelper.exe")
        if not os.path.isfile(built):
            fail(f"no {built}: the windows build makes it")
        # Run from a folder named like the program, as in a clone made by the README's command:
        # the check for processes left behind must tell the helper from the program by what it
        # runs, not by the path it runs from.
        exe = os.path.join(self.workdir, "quorvane", "qv_winhelper.exe")
        if not os.path.isfile(exe):
            os.makedirs(os.path.dirname(exe), exist_ok=True)
            shutil.copy(built, exe)
        log = open(os.path.join(self.workdir, f"{name}.err"), "wb")
        proc = subprocess.Popen([wine.wine_loader(), exe] + list(argv), env=wine.wine_env(self.prefix, self.env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, text=True)
        helper = Helper(proc, log)
        self.parts.append(helper)
        return helper

    def ask_helper(self, *argv, timeout=60):
        """Runs a helper job to its end; returns its output lines."""
        helper = self.win_helper(*argv, name=argv[0])
        try:
            helper.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            fail(f"qv_winhelper {' '.join(argv)} did not finish within {timeout}s")
        # The reader thread may still be behind on a loaded machine: wait for the end of the
        # output (bounded, since a Wine server started by the helper may hold the pipe open).
        helper.lines.wait_end(5)
        return list(helper.lines.all)

    def gdi_counts(self):
        lines = self.ask_helper("gdi", "quorvane.exe")
        self.log("GDI objects: " + " | ".join(lines))
        return lines

    def flag(self, name):
        """A file for a helper to wait for, as Windows names it; it appears with raise_flag."""
        return winpath(os.path.join(self.workdir, name))

    def raise_flag(self, name):
        open(os.path.join(self.workdir, name), "w").close()


winpath = wine.winpath


class Helper:
    def __init__(self, proc, log):
        self.proc = proc
        self._log = log
        self.lines = Lines(proc.stdout)

    def close(self):
        common.stop_process(self.proc)
        self._log.close()


class XDrive:
    """qv_xdrive: XTest input and read-back, one command and one answer at a time."""

    def __init__(self, helpers, env):
        self.proc = subprocess.Popen([os.path.join(helpers, "qv_xdrive")], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=env)

    def ask(self, command, timeout=600):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        if not answer:
            fail(f"qv_xdrive ended at '{command}'")
        if answer.startswith(("ERROR", "TIMEOUT")):
            fail(f"qv_xdrive '{command}': {answer}")
        return answer

    # Like the pattern helper, it ends when its input closes.
    close = Pattern.close


# ---- the cases ---------------------------------------------------------------------------

def probe_program(case):
    """Asks the program's thread to answer a sent message: proof that it neither hangs nor
    crashed. Returns the helper's description of its windows."""
    lines = case.ask_helper("ping", "quorvane.exe", "30")
    case.log("program windows: " + " | ".join(lines))
    if not any(line.startswith("ALIVE") for line in lines):
        fail("the program did not answer a sent message: " + " | ".join(lines))
    return lines


def gdi_objects_left(before, after):
    """Compares the program's GDI objects before and after a run: a failure when it holds more
    afterwards. Where the system counts none (the helper's own 16 pens do not show), says so:
    the in-memory desktop's live-object counts (tests/core) then stand for this check."""
    def field(lines, tag, index):
        for line in lines:
            words = line.split()
            if line.startswith(tag) and len(words) > index:
                return int(words[index])
        fail(f"the helper gave no {tag!r} line: {lines}")
    if field(after, "SELF GDI", 3) - field(after, "SELF GDI", 2) != 16:
        return "not counted here (16 pens of the helper's own do not show in its count)"
    held_before, held_after = field(before, "PROCESS GDI", 2), field(after, "PROCESS GDI", 2)
    if held_after > held_before:
        fail(f"the program holds {held_after} GDI objects after the run, {held_before} before")
    return f"{held_before} -> {held_after}"


def read_pointer(case, args):
    program = case.start(args)
    window = case.wait_overlay()[0]
    case.focus(window)
    # The pointer shape is chosen at the start and again at every WM_SETCURSOR, i.e. every move.
    case.drive.ask("move 500 400")
    case.drive.ask("move 510 410")
    seen = []

    def settled():
        seen.append(case.drive.ask("cursor"))
        return len(seen) >= 3 and seen[-1] == seen[-2]
    poll("the pointer image to settle", settled)
    case.end_with_x(window, program)
    return seen[-1].split(None, 1)[1]


def case_cursor_files(case):
    arrow = read_pointer(case, [])
    case.log(f"standard arrow: {arrow}")
    good = os.path.join(case.workdir, "good.cur")
    subprocess.run([sys.executable, os.path.join(TOOLS, "make_cursor.py"), good, "20c040"],
                   check=True)
    own = read_pointer(case, [f"-cursor:{winpath(good)}"])
    case.log(f"a real cursor file: {own}")
    if own == arrow:
        fail("a real cursor file shows the standard arrow: the check cannot tell cursors apart")
    empty = os.path.join(case.workdir, "empty.cur")
    open(empty, "wb").close()
    text = os.path.join(case.workdir, "text.cur")
    with open(text, "w") as f:
        f.write("this is not a cursor\n" * 20)
    bad = []
    for label, path in (("missing", os.path.join(case.workdir, "missing.cur")), ("empty", empty),
                        ("not a cursor", text)):
        seen = read_pointer(case, [f"-cursor:{winpath(path)}"])
        case.log(f"{label} file: {seen}")
        if seen != arrow:
            bad.append(f"{label}: {seen}")
    if bad:
        fail("not the standard arrow: " + "; ".join(bad))


def case_kill_mid_drag(case):
    sink = case.win_helper("keys", "300", name="keysink")
    sink.lines.wait_for("READY", "the other program's window", 60)
    sink_window = poll("the other program's X window", lambda: common.run_tool(
        [common.need_tool("xdotool"), "search", "--name", "^qv_keysink$"], case.env, check=False).stdout.split())[0]
    sink_window = hex(int(sink_window))

    def type_into_sink(when, click, timeout=common.STEP_TIMEOUT):
        before = len(sink.lines.all)
        if click:
            case.drive.ask("press 250 200")
            case.drive.ask("release")
        case.focus(sink_window)
        for key in ("a", "b", "c"):
            case.drive.ask(f"key {key}")
        want = ["KEY 65", "KEY 66", "KEY 67"]
        try:
            poll(f"the typed keys to reach the other program {when}",
                 lambda: [line for line in sink.lines.all[before:] if line.startswith("KEY")][-3:] == want, timeout)
        except Failure:
            return False
        case.log(f"keys reach the other program {when}")
        return True

    # Before: proof that this way of typing reaches the other program at all. (While the overlay
    # runs it covers the other program's window and keeps the foreground.)
    if not type_into_sink("before the program starts", click=False):
        fail("the keys typed into the other program never reached it, even before the program started")
    case.start()
    window = case.wait_overlay()[0]
    case.focus(window)
    case.drive.ask("bg 000000")
    # Beside the other program's window, where the frozen picture is the black root.
    case.drive.ask("press 100 500")
    for x in range(101, 160):
        case.drive.ask(f"step {x} 500")
    pid = case.wine_pid()
    case.log(f"kill -9 {pid} in the middle of the drag")
    os.kill(pid, signal.SIGKILL)
    case.wait_exit()
    case.drive.ask("release")
    left = case.program.leftover_processes()
    if left:
        fail("processes of the program are left: " + "; ".join(left))
    # Wine keeps the killed process as the foreground one: the X focus alone may no longer
    # activate the other program's window; a click into it does, as a person would click.
    if not type_into_sink("after the kill and a click into its window", click=True):
        fail("after the kill the keyboard no longer reaches the other program, even after a click; "
             "it printed: " + " ".join(sink.lines.all))


def top_window(case, windows):
    """Of the given top-level X windows, the one nearest the user (the server lists the root's
    children from the bottom up)."""
    done = common.run_tool([common.need_tool("xwininfo"), "-root", "-children"], case.env)
    order = [line.split()[0] for line in done.stdout.decode().splitlines() if line.strip().startswith("0x")]
    ranked = [w for w in order if int(w, 16) in [int(x, 16) for x in windows]]
    if not ranked:
        fail(f"none of {windows} is a child of the root")
    return ranked[-1]


def full_dialogs(case):
    """(Windows process, dialog window) of each program's dialog that covers the screen, as
    qv_winhelper ping lists them."""
    found, process = [], None
    for line in case.ask_helper("ping", "quorvane.exe", "30"):
        words = line.split()
        if words[:1] == ["PROCESS"]:
            process = words[1]
        elif words[:1] == ["WINDOW"] and "dialog" in words and "visible=1" in words and \
                words[-1] == f"{case.width}x{case.height}+0+0":
            found.append((process, words[1]))
    return found


def case_two_instances(case):
    """Each program installs its own hook and starts its own overlay. Started at once, they race
    for the clipboard: a start whose capture or read back meets the clipboard held by the other
    fails without a message and leaves that overlay zero-sized, as when any program holds it."""
    second = case.second_program()
    case.start()
    case.start(program=second)
    programs = {p.proc.pid: p for p in case.programs}
    xdotool = common.need_tool("xdotool")

    def owner(window):
        return int(common.run_tool([xdotool, "getwindowpid", window], case.env).stdout)

    def settled():
        for pid, program in programs.items():
            if not program.running():
                fail(f"pid {pid} ended with status {program.exit_status()}")
        shown = {}
        for w in case.program_windows():
            if w["mapped"]:
                shown.setdefault(owner(w["id"]), w)
        return shown if sorted(shown) == sorted(programs) else None
    shown = poll("a window of each program on the screen", settled, common.START_TIMEOUT)
    time.sleep(1)
    lines = case.ask_helper("ping", "quorvane.exe", "30")
    case.log("windows: " + " | ".join(lines))
    if lines.count("ALIVE") != 2:
        fail("not both programs answer a sent message: " + " | ".join(lines))
    overlays = {}
    for pid, w in sorted(shown.items()):
        full = (w["w"], w["h"]) == (case.width, case.height)
        case.log(f"pid {pid}: {'an overlay over the whole screen' if full else 'zero-sized: its start failed'}"
                 f" ({w['w']}x{w['h']})")
        if full:
            overlays[w["id"]] = pid
        elif w["w"] * w["h"] > 1:
            fail(f"pid {pid} shows a window of {w['w']}x{w['h']}")
        else:
            zero = [line.split()[1] for line in lines if "dialog visible=1 0x0+0+0" in line]
            if len(zero) != 1:
                fail("cannot tell the zero-sized dialog: " + " | ".join(lines))
            case.ask_helper("tap", zero[0], "X")
            case.wait_exit(programs[pid])
            case.log(f"X through SendInput ended the zero-sized pid {pid}")

    # X typed into an overlay may end only that overlay's program. Under Wine only the overlay
    # that Wine holds active takes keys (so far always the lower one in the X stacking); X typed
    # into the other does nothing until then. Each is tried in turn, the lower one first.
    # On a busy machine Wine may hold neither active after the racing starts; from the second
    # round on, the top overlay is first clicked into, as a person would, which activates it
    # (a click lands on the top one; the dot it draws does not matter here).
    for round_number in range(4):
        alive = [w for w, pid in overlays.items() if programs[pid].running()]
        if not alive:
            break
        top = top_window(case, alive)
        for window in sorted(alive, key=lambda w: w == top):
            where = "top" if window == top else "lower"
            others = [pid for pid in programs if pid != overlays[window] and programs[pid].running()]
            case.focus(window)
            if round_number > 0 and window == top:
                case.drive.ask("press 5 5")
                case.drive.ask("release")
                case.focus(window)
                where += ", clicked into"
            case.drive.ask("key x")
            ended = programs[overlays[window]].wait_exit(3) is not None
            wrongly = [pid for pid in others if not programs[pid].running()]
            if wrongly:
                fail(f"X typed into the overlay of pid {overlays[window]} ended pid {wrongly}")
            if ended:
                case.log(f"X on {window} ({where}) ended its own program, pid {overlays[window]}")
                break
            case.log(f"X on {window} ({where}) ended nothing")
    # Where Wine still gave neither overlay the keys (seen on a loaded machine, clicked into or
    # not), X goes in the way the system takes a keystroke: an overlay's dialog is made the
    # foreground window and X typed through SendInput. It must end that dialog's process only.
    for _ in range(2):
        if not any(programs[pid].running() for pid in overlays.values()):
            break
        dialogs = full_dialogs(case)
        if not dialogs:
            fail("no overlay dialog of a running program: " + " | ".join(case.ask_helper("ping", "quorvane.exe", "30")))
        process, hwnd = dialogs[0]
        running = [pid for pid in programs if programs[pid].running()]
        case.ask_helper("tap", hwnd, "X")
        ended = poll("one program to end after X typed into its dialog", lambda: [
            pid for pid in running if not programs[pid].running()] or None, common.STEP_TIMEOUT)
        if len(ended) != 1 and len(running) > 1:
            fail(f"X typed into one dialog ended pids {ended}")
        still = [p for p, _ in full_dialogs(case)] if len(running) > 1 else []
        if process in still:
            fail(f"X typed into the dialog of Windows process {process} ended another program")
        case.log(f"X through SendInput into dialog {hwnd} (Windows process {process}) ended its own program, "
                 f"pid {ended[0]}")
    left = [pid for pid, p in programs.items() if p.running()]
    if left:
        fail(f"X did not end pid(s) {left}")
    statuses = [p.exit_status() for p in case.programs]
    case.log(f"exit statuses {statuses}")
    if statuses != [0, 0]:
        fail(f"exit statuses {statuses}, want 0 and 0")


def load_session(case):
    case.start(["-color:255,0,0"])
    window = case.wait_overlay()[0]
    case.focus(window)
    case.drive.ask(f"bg {BLACK}")
    time.sleep(1)  # let the start settle before the first memory reading
    return window


KEY_CYCLE = ["r", "g", "b", "y", "w", "q"]


def control_exit_time(case):
    """Seconds from the tap of X to the end of a plain Win32 window program that ends on X: what
    any program's end costs under this Wine."""
    control = case.win_helper("mouselog", name="control")
    control.lines.wait_for("READY", "the control program's window", 60)
    window = poll("the control program's window", lambda: next(
        (w["id"] for w in case.watcher.windows.values() if w.get("mapped") and w.get("w") == case.width), None))
    case.focus(window)
    tapped = time.monotonic()
    case.drive.ask("key x")
    try:
        control.proc.wait(timeout=common.STEP_TIMEOUT)
    except subprocess.TimeoutExpired:
        fail("the control program did not end on X")
    return time.monotonic() - tapped


class WindowManager:
    """twm on the case's display, for as long as the case runs."""

    def __init__(self, env, workdir):
        twm = shutil.which("twm")
        if twm is None:
            fail("no twm: install it (scripts/packages.txt)")
        self.env = env
        self.log_path = os.path.join(workdir, "twm.log")
        self.clients = []
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen([twm], stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env)

    def ordinary_window(self, title):
        """An ordinary top-level window of another program (xmessage), for the manager to frame;
        its id once it exists."""
        # A position of the user's own: twm would otherwise wait for one to be chosen with the
        # pointer, holding the server.
        proc = subprocess.Popen([common.need_tool("xmessage"), "-geometry", "+40+40", "-title", title, title],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=self.env)
        self.clients.append(proc)
        xdotool = common.need_tool("xdotool")

        def found():
            done = common.run_tool([xdotool, "search", "--name", f"^{title}$"], self.env, check=False)
            ids = done.stdout.decode(errors="replace").split()
            return hex(int(ids[0])) if ids else None
        return poll(f"xmessage's window '{title}'", found)

    def parent_is_root(self, window):
        """Whether the window is still a child of the root (no manager's frame around it); None
        when it cannot be asked."""
        done = common.run_tool([common.need_tool("xwininfo"), "-tree", "-id", window], self.env, check=False)
        parent = [line for line in done.stdout.decode(errors="replace").splitlines() if "Parent window id:" in line]
        return ("(the root window)" in parent[0]) if parent else None

    def wait_framed(self, window):
        """Waits until the manager has put the window into a frame of its own: proof that it is
        up and managing, not merely started (twm ends at once when its fonts are missing)."""

        def framed():
            if self.proc.poll() is not None:
                return "ended"
            return self.parent_is_root(window) is False and "framed"
        try:
            outcome = poll(f"the window manager to frame the window {window}", framed)
        except Failure as failure:
            fail(f"{failure}: twm runs but does not manage the desktop")
        if outcome == "ended":
            with open(self.log_path, errors="replace") as log:
                said = " ".join(log.read().split())[-400:]
            fail(f"the window manager twm ended with status {self.proc.returncode} before it framed "
                 f"the window: {said or 'it said nothing'}")

    def close(self):
        for proc in self.clients:
            common.stop_process(proc)
        common.stop_process(self.proc)


def case_exit_with_window_manager(case):
    # Wine waits up to two seconds for a window manager to withdraw each managed window it takes
    # down. Our prefixes leave quorvane.exe's windows unmanaged (./run's Wine settings), so the
    # overlay is an override-redirect window: a manager leaves it alone, and the exit key ends the
    # program at once on a desktop with one as without. twm is shown up and managing first, by
    # framing an ordinary window; it comes before the overlay, which it would take over if Wine
    # let it.
    manager = WindowManager(case.env, case.workdir)
    case.parts.append(manager)
    manager.wait_framed(manager.ordinary_window("managed"))
    case.log("twm has framed an ordinary window")
    case.start()
    window = case.wait_overlay()[0]
    time.sleep(1)
    if manager.parent_is_root(window) is not True:
        fail(f"twm took the overlay {window} over: Wine managed quorvane.exe's window")
    _, gone = case.end_with_x(window)
    say(f"FIGURE exit with a window manager: process gone {gone * 1000:.0f} ms after the tap")
    if gone > 1.0:
        fail(f"X took {gone:.2f}s to end the program on a desktop with a window manager")


def case_load(case):
    control = control_exit_time(case)
    # The same end without any stroke, for comparison.
    quiet = load_session(case)
    quiet_off, quiet_gone = case.end_with_x(quiet)
    window = load_session(case)
    pid = case.wine_pid()
    # The first stroke's end brings the copy of the annotated screen that undo works on: a cost
    # of the screen's size, paid once, which the reading before the load includes.
    case.drive.ask("hstroke 12 320 4")
    time.sleep(1)
    gdi_before = case.gdi_counts()
    rss_before = case.rss_kib(pid)
    case.log(f"VmRSS before: {rss_before} KiB")
    began = time.monotonic()
    points = int(case.drive.ask("serpentine 10 10 1000 100 2").split()[1])
    case.log(f"one stroke of {points} points in {time.monotonic() - began:.1f}s")
    began = time.monotonic()
    strokes = 0
    for row in range(40):
        for column in range(50):
            case.drive.ask(f"hstroke {12 + column * 20} {330 + row * 10} 4")
            case.drive.ask(f"key {KEY_CYCLE[strokes % len(KEY_CYCLE)]}")
            strokes += 1
            points += 5
    case.log(f"{strokes} strokes with a key tap after each in {time.monotonic() - began:.1f}s")
    time.sleep(1)
    if not case.program.running():
        fail(f"the program ended (status {case.program.exit_status()}) under load")
    rss_after = case.rss_kib(pid)
    gdi_after = case.gdi_counts()
    per_point = (rss_after - rss_before) * 1024 / points
    say(f"FIGURE load: {points} recorded points; VmRSS {rss_before} -> {rss_after} KiB; "
        f"{per_point:.1f} bytes per point")
    say(f"FIGURE gdi objects of the program: {gdi_objects_left(gdi_before, gdi_after)}")
    off, gone = case.end_with_x(window)
    say(f"FIGURE exit after the load: overlay off the screen {off * 1000:.0f} ms, process gone "
        f"{gone * 1000:.0f} ms after the tap (without strokes: {quiet_off * 1000:.0f} ms and "
        f"{quiet_gone * 1000:.0f} ms; a plain Win32 window program: {control * 1000:.0f} ms)")
    if per_point > 32:
        fail(f"memory grew by {per_point:.1f} bytes per recorded point, more than 32")
    # The end after the load against the same end without strokes (a plain Win32 program's end
    # takes two seconds here, Wine waiting for a window manager; quorvane.exe's windows are
    # unmanaged in our prefixes); the load may add under a second.
    if gone - quiet_gone > 1.0:
        fail(f"after the load X took {gone:.2f}s to end the program, against {quiet_gone:.2f}s without strokes")


def case_soak(case):
    seed, minutes = case.options.seed, case.options.minutes
    rng = random.Random(seed)
    window = load_session(case)
    pid = case.wine_pid()
    # The first stroke's end brings the copy of the annotated screen that undo works on: a cost
    # of the screen's size, paid once, which the reading before the load includes.
    case.drive.ask("hstroke 12 320 4")
    time.sleep(1)
    gdi_before = case.gdi_counts()
    rss_before = case.rss_kib(pid)
    say(f"soak: seed {seed}, {minutes} minutes")
    deadline = time.monotonic() + minutes * 60
    strokes = keys = moves = clears = 0
    width = 1
    next_report = time.monotonic() + 60
    while time.monotonic() < deadline:
        if rng.random() < 0.3:
            # Keys of the commands that do not end the program; the width stays between 1 and 12.
            key = rng.choice(["r", "g", "b", "y", "w", "q", "c"])
            if key == "w" and width >= 12 or key == "q" and width <= 1:
                continue
            width += {"w": 1, "q": -1}.get(key, 0)
            clears += key == "c"
            case.drive.ask(f"key {key}")
            keys += 1
            continue
        x, y = rng.randrange(case.width), rng.randrange(case.height)
        case.drive.ask(f"press {x} {y}")
        for _ in range(rng.randrange(1, 60)):
            x = min(max(x + rng.randrange(-15, 16), 0), case.width - 1)
            y = min(max(y + rng.randrange(-15, 16), 0), case.height - 1)
            case.drive.ask(f"move {x} {y}")
            moves += 1
        case.drive.ask("release")
        strokes += 1
        if time.monotonic() >= next_report:
            next_report += 60
            if not case.program.running():
                fail(f"the program ended (status {case.program.exit_status()}) during the soak")
            case.log(f"{strokes} strokes, {moves} moves, {keys} keys ({clears} clears); "
                     f"VmRSS {case.rss_kib(pid)} KiB")
    probe_program(case)
    # Still at work: a wipe brings back the frozen (black) screen, and a new stroke draws.
    case.drive.ask("key c")
    poll("the wipe to bring back the frozen screen", lambda: all(
        case.drive.ask(f"pixel {x} {y}").split()[1] == BLACK
        for x in range(0, case.width, 97) for y in range(0, case.height, 89)))
    case.drive.ask(f"bg {BLACK}")
    case.drive.ask("hstroke 100 100 50")
    case.log("after the soak a wipe clears the screen and a new stroke draws")
    rss_after = case.rss_kib(pid)
    gdi_after = case.gdi_counts()
    say(f"FIGURE soak: seed {seed}; {strokes} strokes, {moves} moves, {keys} keys ({clears} clears); "
        f"VmRSS {rss_before} -> {rss_after} KiB")
    say(f"FIGURE gdi objects of the program: {gdi_objects_left(gdi_before, gdi_after)}")
    off, gone = case.end_with_x(window)
    say(f"FIGURE exit: overlay off the screen {off * 1000:.0f} ms, process gone {gone * 1000:.0f} ms "
        "after the tap")


CASES = {
    "cursor_files": case_cursor_files,
    "kill_mid_drag": case_kill_mid_drag,
    "two_instances": case_two_instances,
    "exit_with_window_manager": case_exit_with_window_manager,
    "load": case_load,
    "soak": case_soak,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["run", "list"])
    parser.add_argument("--case")
    parser.add_argument("--prefix", help="the shared, booted Wine prefix")
    parser.add_argument("--work", help="folder for each case's files")
    parser.add_argument("--helpers", help="folder of qv_xdrive")
    parser.add_argument("--e2e-helpers", help="folder of qv_xwatch")
    parser.add_argument("--exe-dir", default="", help="bin folder of the windows build (QV_WIN_BIN_DIR wins)")
    parser.add_argument("--seed", type=int, default=20261222, help="soak: the random seed")
    parser.add_argument("--minutes", type=float, default=10, help="soak: how long")
    options = parser.parse_args()
    if options.command == "list":
        print("\n".join(CASES))
        return 0
    if options.case not in CASES:
        say(f"FAILED: no case named {options.case!r}")
        return 1
    options.prefix = os.path.abspath(options.prefix)
    options.work = os.path.abspath(options.work)
    case = None
    try:
        case = Case(options, options.case)
        CASES[options.case](case)
    except Failure as failure:
        say(f"FAILED: {failure}")
        if case is not None:
            for program in case.programs:
                tail = program.log_tail().strip() if program.proc is not None else ""
                if tail:
                    say("program output (end):\n" + tail)
        return 1
    finally:
        if case is not None:
            case.close()
    say(f"{options.case}: passed in {time.monotonic() - case.started:.1f}s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
