#!/usr/bin/env python3
"""End-to-end scenarios of quorvane on a virtual X display, driven like a person.

Each scenario gets a fresh Xvfb on a free display number, shows a known pattern of solid
rectangles, starts the real program, sends input through the X server (xdotool) and reads the
results back from the screen's pixels, the X clipboard and the X server's own record of which
windows were mapped. The scenarios are data (scenarios.json); the program under test is reached
through a runner, so that another build of the program can reuse the same table.

  e2e.py boot --prefix DIR        create the shared Wine prefix once (a CTest fixture)
  e2e.py run --scenario NAME ...  run one scenario
  e2e.py stop --prefix DIR        stop whatever still runs in the shared prefix
  e2e.py list                     print the scenario names
"""
import argparse
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "scenarios.json")

# Generous: a first Wine start in a fresh prefix on a loaded two-core machine takes a while.
START_TIMEOUT = 90
STEP_TIMEOUT = 15


class Failure(Exception):
    pass


def fail(message):
    raise Failure(message)


def say(message):
    print(message, flush=True)


def poll(what, probe, timeout=STEP_TIMEOUT):
    """Calls probe until it returns something true, or fails after timeout seconds. probe may
    raise Failure to stop early."""
    deadline = time.monotonic() + timeout
    delay = 0.05
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            fail(f"timed out after {timeout}s waiting for {what}")
        time.sleep(delay)
        delay = min(delay * 2, 0.5)


def need_tool(name):
    path = shutil.which(name)
    if not path:
        fail(f"needs the program '{name}' on PATH (./test installs it)")
    return path


def run_tool(argv, env, timeout=STEP_TIMEOUT, check=True):
    try:
        done = subprocess.run(argv, env=env, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        fail(f"'{' '.join(argv)}' did not finish within {timeout}s")
    if check and done.returncode != 0:
        fail(f"'{' '.join(argv)}' failed ({done.returncode}): {done.stderr.decode(errors='replace').strip()}")
    return done


class Lines:
    """Collects the output lines of a helper on a thread, so that waits can have deadlines."""

    def __init__(self, stream, on_line=None):
        self._queue = queue.Queue()
        self._on_line = on_line
        self.all = []
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in stream:
            line = line.rstrip("\n")
            self.all.append(line)
            if self._on_line:
                self._on_line(line)
            self._queue.put(line)
        self._queue.put(None)

    def wait_end(self, timeout):
        """Waits, at most `timeout` seconds, until the reader has seen the end of the output."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if self._queue.get(timeout=0.1) is None:
                    return True
            except queue.Empty:
                pass
        return False

    def wait_for(self, wanted, what, timeout=STEP_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                fail(f"timed out after {timeout}s waiting for {what}")
            try:
                line = self._queue.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                fail(f"{what}: the helper ended without saying {wanted}")
            if line == wanted:
                return


# ---- the X server ------------------------------------------------------------------------

def display_range():
    text = os.environ.get("QV_E2E_DISPLAYS", "100-299")
    first, _, last = text.partition("-")
    return range(int(first), int(last or first) + 1)


def accepts_connections(number):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(f"/tmp/.X11-unix/X{number}")
            return True
        except OSError:
            return False


def lock_holder(number):
    """The process id written in the display number's lock file, or None."""
    try:
        with open(f"/tmp/.X{number}-lock") as lock:
            return int(lock.read().strip())
    except (OSError, ValueError):
        return None


def display_taken(number):
    """True when a live X server holds the display number, by its lock or by its socket. A lock
    left by a server that died does not count: Xvfb clears such a lock itself."""
    pid = lock_holder(number)
    if pid is not None:
        try:
            os.kill(pid, 0)
            return True
        except ProcessLookupError:
            pass
        except PermissionError:
            return True
    return accepts_connections(number)


class XServer:
    """A fresh Xvfb on the first free display number of the range. Numbers that another server
    holds are passed over; when two scenarios race for one number, Xvfb itself refuses the
    second, which moves on to the next number. When every number is taken, it waits for one to
    come free."""

    def __init__(self, width, height, log, timeout=180):
        xvfb = need_tool("Xvfb")
        numbers = display_range()
        deadline = time.monotonic() + timeout
        while True:
            for number in numbers:
                if not display_taken(number) and self._start(xvfb, number, width, height, log):
                    return
            if time.monotonic() >= deadline:
                fail(f"no X display number from {numbers.start} to {numbers.stop - 1} came free "
                     f"within {timeout}s")
            time.sleep(0.5)

    def _start(self, xvfb, number, width, height, log, timeout=30):
        proc = subprocess.Popen(
            [xvfb, f":{number}", "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp",
             "-br", "-noreset"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        # Ours once the lock names this process (Xvfb locks the number before it listens),
        # ready once its socket takes connections.
        deadline = time.monotonic() + timeout
        while proc.poll() is None and time.monotonic() < deadline:
            if lock_holder(number) == proc.pid and accepts_connections(number):
                self.proc = proc
                self.display = f":{number}"
                self.env = dict(os.environ, DISPLAY=self.display)
                return True
            time.sleep(0.02)
        stop_process(proc)
        return False

    def close(self):
        stop_process(self.proc)


def stop_process(proc, grace=5):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# ---- pictures ----------------------------------------------------------------------------

def resolve_rects(rects, width, height):
    out = []
    for x, y, w, h, colour in rects:
        x = x + width if x < 0 else x
        y = y + height if y < 0 else y
        w = width - x if w == 0 else w
        h = height - y if h == 0 else h
        out.append((x, y, w, h, colour))
    return out


def render(rects, width, height):
    """The expected screen: the rectangles over Xvfb's black root (-br)."""
    image = bytearray(width * height * 3)
    for x, y, w, h, colour in rects:
        row = bytes.fromhex(colour) * w
        for line in range(y, y + h):
            start = (line * width + x) * 3
            image[start:start + 3 * w] = row
    return bytes(image)


def parse_ppm(data):
    """(width, height, rgb bytes) of a binary PPM with 8-bit samples."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        fail(f"unexpected picture format {fields[0]!r} with maximum {fields[3]!r}")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + width * height * 3]
    if len(pixels) != width * height * 3:
        fail("truncated picture")
    return width, height, pixels


def to_ppm(data, source_format, env):
    convert = need_tool("convert")
    done = subprocess.run([convert, f"{source_format}:-", "-depth", "8", "ppm:-"], input=data,
                          capture_output=True, env=env, timeout=STEP_TIMEOUT)
    if done.returncode != 0:
        fail(f"cannot decode the {source_format} picture: {done.stderr.decode(errors='replace').strip()}")
    return parse_ppm(done.stdout)


def grab_screen(env):
    done = run_tool([need_tool("import"), "-window", "root", "-depth", "8", "ppm:-"], env)
    return parse_ppm(done.stdout)


def pixel(picture, x, y):
    width, _, pixels = picture
    start = (y * width + x) * 3
    return pixels[start:start + 3].hex()


def difference(got, width, height, want):
    """None when the picture equals want, else a short description of where it differs."""
    got_w, got_h, pixels = got
    if (got_w, got_h) != (width, height):
        return f"size {got_w}x{got_h}, want {width}x{height}"
    if pixels == want:
        return None
    bad, examples = 0, []
    left, top, right, bottom = width, height, -1, -1
    for index in range(0, len(want), 3):
        if pixels[index:index + 3] != want[index:index + 3]:
            bad += 1
            x, y = (index // 3) % width, (index // 3) // width
            left, top, right, bottom = min(left, x), min(top, y), max(right, x), max(bottom, y)
            if len(examples) < 3:
                examples.append(f"({x},{y}) is {pixels[index:index + 3].hex()} want {want[index:index + 3].hex()}")
    return (f"{bad} pixels differ within ({left},{top})-({right},{bottom}); " + ", ".join(examples))


# ---- X helpers ---------------------------------------------------------------------------

class Pattern:
    """Solid override-redirect windows that give the screen a known picture."""

    def __init__(self, helpers, rects, env):
        argv = [os.path.join(helpers, "qv_pattern")] + [f"{x},{y},{w},{h},{c}" for x, y, w, h, c in rects]
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.lines = Lines(self.proc.stdout)
        self.lines.wait_for("READY", "the pattern windows to be mapped")

    def unmap(self):
        self.proc.stdin.write("unmap\n")
        self.proc.stdin.flush()
        self.lines.wait_for("UNMAPPED", "the pattern windows to be unmapped")

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                stop_process(self.proc)


class Watcher:
    """The X server's record of top-level windows: which were ever mapped, which are mapped now,
    with their geometry and class, from the server's own notifications."""

    def __init__(self, helpers, env):
        self.windows = {}
        self._lock = threading.Lock()
        self.proc = subprocess.Popen([os.path.join(helpers, "qv_xwatch")], stdout=subprocess.PIPE,
                                     text=True, env=env)
        self.lines = Lines(self.proc.stdout, self._on_line)
        self.lines.wait_for("WATCHING", "the window watcher")

    def _on_line(self, line):
        # The class comes last and may hold blanks.
        word, *rest = line.split(None, 7)
        with self._lock:
            if word == "MAP":
                ident, x, y, w, h, override, cls = rest
                self.windows[ident] = dict(id=ident, x=int(x), y=int(y), w=int(w), h=int(h),
                                           override=override == "1", cls=cls, mapped=True, ever=True)
            elif word == "CONFIGURE":
                ident, x, y, w, h = rest
                entry = self.windows.setdefault(ident, dict(id=ident, cls="-", mapped=False, ever=False))
                entry.update(x=int(x), y=int(y), w=int(w), h=int(h))
            elif word == "UNMAP" and rest[0] in self.windows:
                self.windows[rest[0]]["mapped"] = False

    def of_class(self, cls):
        with self._lock:
            return [dict(entry) for entry in self.windows.values() if entry["cls"] == cls]

    def close(self):
        stop_process(self.proc)


# ---- the program under Wine --------------------------------------------------------------

def wine_loader():
    if os.access("/usr/lib/wine/wine64", os.X_OK):
        return "/usr/lib/wine/wine64"
    return shutil.which("wine64") or need_tool("wine")


def wine_server():
    if os.access("/usr/lib/wine/wineserver64", os.X_OK):
        return "/usr/lib/wine/wineserver64"
    return need_tool("wineserver")


def wine_env(prefix, base=None):
    env = dict(base if base is not None else os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    # Neither Mono nor Gecko is needed; their installers would wait for a click.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    return env


def stop_wineserver(prefix):
    """Ends every process of this prefix, and its server. The prefix is ours alone."""
    env = wine_env(prefix)
    subprocess.run([wine_server(), "-k"], env=env, capture_output=True, timeout=30)
    subprocess.run([wine_server(), "-w"], env=env, capture_output=True, timeout=30)


def boot_prefix(prefix):
    if os.path.isfile(os.path.join(prefix, "system.reg")):
        say(f"Wine prefix {prefix} is ready")
        return
    # Booted aside and renamed into place, so that an interrupted boot is never taken for a
    # finished one. No display: nothing of the boot shows on anybody's screen.
    scratch = prefix + ".booting"
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    env = wine_env(scratch)
    env.pop("DISPLAY", None)
    started = time.monotonic()
    done = subprocess.run([wine_loader(), "wineboot", "-i"], env=env, capture_output=True, timeout=600)
    stop_wineserver(scratch)
    if done.returncode != 0 or not os.path.isfile(os.path.join(scratch, "system.reg")):
        fail(f"wineboot failed ({done.returncode}): {done.stderr.decode(errors='replace')[-2000:]}")
    os.rename(scratch, prefix)
    say(f"Wine prefix {prefix} booted in {time.monotonic() - started:.1f}s")


class WineProgram:
    """quorvane.exe of the Windows build, in a private copy of the booted prefix, so that each
    scenario has its own Wine server, desktop process and clipboard owner on its own display."""

    window_class = "quorvane.exe"

    def __init__(self, options, workdir):
        exe_dir = os.environ.get("QV_WIN_BIN_DIR") or options.exe_dir
        if not exe_dir:
            fail("needs the windows build: set QV_WIN_BIN_DIR to its bin folder (./test does)")
        self.exe = os.path.join(os.path.abspath(exe_dir), "quorvane.exe")
        for name in ("quorvane.exe", "QuorvaneDll.dll"):
            if not os.path.isfile(os.path.join(exe_dir, name)):
                fail(f"needs the windows build: no {name} in {exe_dir} (./test builds it)")
        if not os.path.isfile(os.path.join(options.prefix, "system.reg")):
            fail(f"the Wine prefix {options.prefix} is not booted: run the fixture test first")
        self.prefix = os.path.join(workdir, "wineprefix")
        shutil.rmtree(self.prefix, ignore_errors=True)
        shutil.copytree(options.prefix, self.prefix, symlinks=True)
        self.log_path = os.path.join(workdir, "program.log")
        self.proc = None

    def start(self, argv, env):
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen([wine_loader(), self.exe] + list(argv), env=wine_env(self.prefix, env),
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def exit_status(self):
        return self.proc.poll()

    def log_tail(self):
        try:
            with open(self.log_path, "rb") as log:
                return log.read()[-1500:].decode(errors="replace")
        except OSError:
            return ""

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def host_path(self, path):
        """Where a path of drive C (C:\\...) of this prefix lies on this machine."""
        drive, _, rest = path.partition(":")
        if drive.upper() != "C" or not rest.startswith("\\"):
            fail(f"{path!r} is not a path of drive C")
        return os.path.join(self.prefix, "drive_c", *filter(None, rest.split("\\")))

    def install(self, folder):
        """Copies the program and its hook library into a folder of drive C."""
        target = self.host_path(folder)
        os.makedirs(target, exist_ok=True)
        for name in ("quorvane.exe", "QuorvaneDll.dll"):
            shutil.copy(os.path.join(os.path.dirname(self.exe), name), target)

    def start_typed(self, line, env):
        """Runs a command line exactly as typed at a command prompt, program path included: the
        project's launcher hands it to CreateProcess unchanged, with its quotes and blanks, whereas
        the loader would quote each of our arguments anew. The launcher waits for the program, so
        the process we hold ends with it."""
        launcher = os.path.join(os.path.dirname(self.exe), "qv_launch.exe")
        if not os.path.isfile(launcher):
            fail(f"needs the windows build: no {launcher} (./test builds it)")
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen([wine_loader(), launcher],
                                         env=dict(wine_env(self.prefix, env), QV_LAUNCH_LINE=line),
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def leftover_processes(self):
        """Processes of this prefix whose program is quorvane."""
        marker = f"WINEPREFIX={self.prefix}".encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if marker not in f.read().split(b"\0"):
                        continue
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            if "quorvane" in cmdline.lower():
                found.append(f"{pid}: {cmdline.strip()}")
        return found

    def close(self):
        if self.running():
            self.proc.kill()
            self.proc.wait()
        stop_wineserver(self.prefix)
        shutil.rmtree(self.prefix, ignore_errors=True)


RUNNERS = {"wine": WineProgram}


# ---- scenarios ---------------------------------------------------------------------------

class Scenario:
    def __init__(self, table, row, options):
        self.row = row
        self.options = options
        self.width, self.height = row["screen"]
        self.rects = resolve_rects(table["pattern"], self.width, self.height)
        self.want = render(self.rects, self.width, self.height)
        self.workdir = os.path.join(options.work, row["name"])
        self.overlay = None
        self.last_screen = None

    def run(self):
        shutil.rmtree(self.workdir, ignore_errors=True)
        os.makedirs(self.workdir)
        started = time.monotonic()
        xlog = open(os.path.join(self.workdir, "xvfb.log"), "wb")
        self.program = self.pattern = self.watcher = self.x = None
        try:
            self.program = RUNNERS[self.options.runner](self.options, self.workdir)
            self.x = XServer(self.width, self.height, xlog)
            say(f"{self.row['name']}: display {self.x.display}, screen {self.width}x{self.height}")
            self.watcher = Watcher(self.options.helpers, self.x.env)
            for verb, *arguments in self.row["steps"]:
                say(f"[{time.monotonic() - started:5.1f}s] {verb} {' '.join(map(json.dumps, arguments))}")
                getattr(self, "step_" + verb)(*arguments)
            for check in self.row["expect"]:
                say(f"[{time.monotonic() - started:5.1f}s] check {check}")
                getattr(self, "check_" + check)()
        except Failure as failure:
            self._report(failure)
            return False
        finally:
            for part in (self.pattern, self.program, self.watcher, self.x):
                if part is not None:
                    part.close()
            xlog.close()
        say(f"{self.row['name']}: passed in {time.monotonic() - started:.1f}s")
        return True

    def _report(self, failure):
        say(f"FAILED: {failure}")
        if self.program is not None and self.program.proc is not None:
            say(f"program: {'running' if self.program.running() else 'ended, status %s' % self.program.exit_status()}")
            tail = self.program.log_tail().strip()
            if tail:
                say("program output (end):\n" + tail)
        if self.watcher is not None:
            say("windows seen: " + "; ".join(
                f"{w['id']} {w['cls']} {w.get('w')}x{w.get('h')}+{w.get('x')}+{w.get('y')}"
                f"{' mapped' if w['mapped'] else ''}{' ever-mapped' if w['ever'] else ''}"
                for w in self.watcher.of_class(self._program_class())))
        if self.last_screen is not None:
            path = os.path.join(self.workdir, "last-screen.ppm")
            width, height, pixels = self.last_screen
            with open(path, "wb") as f:
                f.write(b"P6\n%d %d\n255\n" % (width, height) + pixels)
            say(f"last screen: {path}")

    def _program_class(self):
        return RUNNERS[self.options.runner].window_class

    def _screen(self):
        self.last_screen = grab_screen(self.x.env)
        return self.last_screen

    def _require_running(self, what):
        if not self.program.running():
            fail(f"the program ended (status {self.program.exit_status()}) before {what}")

    # Steps.

    def step_show_pattern(self):
        self.pattern = Pattern(self.options.helpers, self.rects, self.x.env)
        problem = difference(self._screen(), self.width, self.height, self.want)
        if problem:
            fail(f"the pattern itself is not on the screen: {problem}")

    def step_start(self):
        self.program.start(self.row["args"], self.x.env)

    def step_wait_overlay(self):
        """Ready: a window of the program is mapped at 0,0 with the screen's size, and the screen
        still shows the pattern."""
        def probe():
            self._require_running("its overlay appeared")
            for window in self.watcher.of_class(self._program_class()):
                if window["mapped"] and (window["x"], window["y"], window["w"], window["h"]) == \
                        (0, 0, self.width, self.height):
                    return window["id"]
            return None
        self.overlay = poll("the overlay window at 0,0 with the screen's size", probe, START_TIMEOUT)
        self.step_expect_screen_pattern()

    def step_unmap_pattern(self):
        self.pattern.unmap()

    def step_expect_screen_pattern(self):
        problem = []

        def probe():
            problem[:] = [difference(self._screen(), self.width, self.height, self.want)]
            return problem[0] is None
        try:
            poll("the screen to show the pattern", probe)
        except Failure as failure:
            fail(f"{failure}: {problem[0]}")

    def step_cover_and_uncover(self):
        # A grey window over everything and away again: the overlay must repaint the whole
        # screen from the picture it holds.
        cover = Pattern(self.options.helpers, [(0, 0, self.width, self.height, "808080")], self.x.env)
        cover.unmap()
        cover.close()

    def step_expect_clipboard_pattern(self):
        env = self.x.env
        xclip = need_tool("xclip")
        formats = {"image/bmp": "bmp", "image/png": "png"}

        def offered():
            done = run_tool([xclip, "-selection", "clipboard", "-t", "TARGETS", "-o"], env, check=False)
            targets = done.stdout.decode(errors="replace").split()
            return [t for t in formats if t in targets]
        chosen = poll("the clipboard to offer image/bmp or image/png", offered)[0]
        data = run_tool([xclip, "-selection", "clipboard", "-t", chosen, "-o"], env).stdout
        problem = difference(to_ppm(data, formats[chosen], env), self.width, self.height, self.want)
        if problem:
            fail(f"the clipboard's {chosen} picture is not the pattern: {problem}")

    def step_focus_overlay(self):
        xdotool = need_tool("xdotool")
        run_tool([xdotool, "windowfocus", self.overlay], self.x.env)

        def focused():
            done = run_tool([xdotool, "getwindowfocus"], self.x.env, check=False)
            return done.stdout.strip() == str(int(self.overlay, 16)).encode()
        poll("the overlay to have the keyboard focus", focused)

    def step_key(self, keys):
        self._require_running(f"the keys {keys}")
        run_tool([need_tool("xdotool"), "key", keys], self.x.env)

    def step_close_request(self):
        self._require_running("the close request")
        run_tool([os.path.join(self.options.helpers, "qv_xwatch"), "close", self.overlay], self.x.env)

    def step_drag(self, points):
        self._require_running("the drag")
        argv = [need_tool("xdotool"), "mousemove", str(points[0][0]), str(points[0][1]), "mousedown", "1"]
        for x, y in points[1:]:
            argv += ["mousemove", str(x), str(y)]
        run_tool(argv + ["mouseup", "1"], self.x.env)

    def step_wait_pixels(self, expected):
        seen = []

        def probe():
            self._require_running("the pixels appeared")
            screen = self._screen()
            seen[:] = [f"({x},{y}) is {pixel(screen, x, y)} want {c}" for x, y, c in expected
                       if pixel(screen, x, y) != c]
            return not seen
        try:
            poll("the pixels", probe)
        except Failure as failure:
            fail(f"{failure}: " + ", ".join(seen))

    def step_expect_running(self):
        self._require_running("this check")
        mapped = [w for w in self.watcher.of_class(self._program_class()) if w["id"] == self.overlay and w["mapped"]]
        if not mapped:
            fail("the overlay window is no longer mapped")

    def step_wait_exit(self):
        status = self.program.wait_exit(STEP_TIMEOUT)
        if status is None:
            fail(f"the program still runs {STEP_TIMEOUT}s later")
        say(f"program ended with status {status}")

    # Steps of drawing, repaint and real command lines.

    def _poll_screen(self, what, problems):
        """Polls the screen until problems(screen) gives an empty list; fails with the last one."""
        seen = []

        def probe():
            self._require_running(what)
            seen[:] = problems(self._screen())
            return not seen
        try:
            poll(what, probe)
        except Failure as failure:
            fail(f"{failure}: " + "; ".join(seen[:4]))

    def step_trace(self, colour, points):
        """A drag through the points that waits at each corner until the stroke, in the colour,
        has reached it: the system merges mouse moves that queue up, which would cut corners."""
        self.step_mouse_down(*points[0])
        self.step_move_through(colour, points)
        self.step_mouse_up()

    def step_mouse_down(self, x, y):
        self._require_running("the press")
        run_tool([need_tool("xdotool"), "mousemove", str(x), str(y), "mousedown", "1"], self.x.env)

    def step_mouse_up(self):
        self._require_running("the release")
        run_tool([need_tool("xdotool"), "mouseup", "1"], self.x.env)

    def step_move_through(self, colour, points):
        """Moves from the first point (where the pointer is) through the others, waiting at each
        for the live segment in the colour to reach it."""
        xdotool = need_tool("xdotool")
        for (px, py), (x, y) in zip(points, points[1:]):
            run_tool([xdotool, "mousemove", str(x), str(y)], self.x.env)
            # The segment ends just before its end point; look two pixels back from it.
            length = max(1.0, ((x - px) ** 2 + (y - py) ** 2) ** 0.5)
            bx, by = round(x - 2 * (x - px) / length), round(y - 2 * (y - py) / length)
            self._poll_screen(f"the stroke to reach ({x},{y})", lambda screen: [] if any(
                pixel(screen, bx + dx, by + dy) == colour for dx in (-1, 0, 1) for dy in (-1, 0, 1))
                else [f"no {colour} near ({bx},{by})"])

    def step_wait_line(self, start, end, colour, width):
        """A straight horizontal or vertical stroke from start to end: across it, at every few
        pixels away from its ends, a run of exactly width pixels of the colour covers the path."""
        (x1, y1), (x2, y2) = start, end
        if y1 != y2 and x1 != x2:
            fail("wait_line measures horizontal or vertical strokes only")
        horizontal = y1 == y2
        first, last = sorted((x1, x2) if horizontal else (y1, y2))
        # Away from the ends, where the pen's round caps widen the stroke.
        along = range(first + width + 2, last - width - 1, 5)
        places = [(t, y1) for t in along] if horizontal else [(x1, t) for t in along]
        if not places:
            fail(f"the stroke from {start} to {end} is too short to measure {width} pixels across")

        def run_length(screen, x, y, dx, dy):
            count = 0
            while 0 <= x + dx * (count + 1) < self.width and 0 <= y + dy * (count + 1) < self.height and \
                    pixel(screen, x + dx * (count + 1), y + dy * (count + 1)) == colour:
                count += 1
            return count

        def problems(screen):
            out = []
            for x, y in places:
                if pixel(screen, x, y) != colour:
                    out.append(f"({x},{y}) is {pixel(screen, x, y)}, want {colour}")
                    continue
                dx, dy = (0, 1) if horizontal else (1, 0)
                low, high = run_length(screen, x, y, -dx, -dy), run_length(screen, x, y, dx, dy)
                if low + high + 1 != width:
                    out.append(f"at ({x},{y}) the stroke is {low + high + 1} pixels wide "
                               f"({low} before, {high} after), want {width}")
            return out
        self._poll_screen(f"a {colour} stroke {width} wide from {start} to {end}", problems)

    def step_wait_dashes(self, x1, x2, y, colour, gap, dash, space):
        """Along row y from x1 to x2 (inside a drawn horizontal stroke) only the pen's colour and
        the gap's colour appear, alternating, most dashes being dash pixels long and most gaps
        space pixels. Not all: each live segment starts the pattern anew, so a dash can run on
        where two segments meet."""
        def problems(screen):
            runs = []
            for x in range(x1, x2 + 1):
                here = pixel(screen, x, y)
                if runs and runs[-1][0] == here:
                    runs[-1][1] += 1
                else:
                    runs.append([here, 1])
            shown = " ".join(f"{c}x{n}" for c, n in runs[:12])
            strangers = sorted({c for c, _ in runs} - {colour, gap})
            if strangers:
                return [f"row {y} holds other colours {strangers}: {shown}"]
            # The first and last runs are cut by the ends of the row.
            dashes = [n for c, n in runs[1:-1] if c == colour]
            gaps = [n for c, n in runs[1:-1] if c == gap]

            def typical(lengths):
                return max(sorted(set(lengths)), key=lengths.count) if lengths else 0
            if len(dashes) < 3 or len(gaps) < 3 or typical(dashes) != dash or typical(gaps) != space:
                return [f"row {y} has {len(dashes)} dashes (mostly {typical(dashes)}, want {dash}) "
                        f"and {len(gaps)} gaps (mostly {typical(gaps)}, want {space}): {shown}"]
            return []
        self._poll_screen(f"dashes of {colour} with gaps of {gap} on row {y}", problems)

    def step_expect_screen_pattern_outside(self, rects):
        """The whole screen is the pattern except inside the given [x, y, w, h] rectangles."""
        def outside(x, y):
            return not any(rx <= x < rx + rw and ry <= y < ry + rh for rx, ry, rw, rh in rects)

        def problems(screen):
            got, bad = screen[2], []
            for y in range(self.height):
                row = y * self.width * 3
                if got[row:row + self.width * 3] == self.want[row:row + self.width * 3]:
                    continue
                for x in range(self.width):
                    at = row + x * 3
                    if got[at:at + 3] != self.want[at:at + 3] and outside(x, y):
                        bad.append(f"({x},{y}) is {got[at:at + 3].hex()} want {self.want[at:at + 3].hex()}")
                        break
            return bad
        self._poll_screen("the pattern outside the strokes", problems)

    def step_cover_part(self, x, y, w, h):
        """Another window comes up over part of the overlay, takes the keyboard focus, and goes
        away again, as a second program would. The keyboard focus is not given back."""
        cover = Pattern(self.options.helpers, [(x, y, w, h, "808080")], self.x.env)
        try:
            ident = poll("the covering window", lambda: next(
                (win["id"] for win in self.watcher.of_class("-") if win["mapped"] and
                 (win.get("x"), win.get("y"), win.get("w"), win.get("h")) == (x, y, w, h)), None))
            xdotool = need_tool("xdotool")
            run_tool([xdotool, "windowfocus", ident], self.x.env)
            poll("the covering window to have the keyboard focus", lambda: run_tool(
                [xdotool, "getwindowfocus"], self.x.env, check=False).stdout.strip() == str(int(ident, 16)).encode())
            cover.unmap()
        finally:
            cover.close()

    def step_click(self, x, y):
        """A click of the left button, as a user gives a window back its activation."""
        self._require_running("the click")
        run_tool([need_tool("xdotool"), "mousemove", str(x), str(y), "click", "1"], self.x.env)

    def step_install(self, folder):
        self.program.install(folder)

    def step_make_cursor(self, path, colour, size):
        target = self.program.host_path(path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        run_tool([sys.executable, os.path.join(HERE, "..", "tools", "make_cursor.py"), target, colour, str(size)],
                 self.x.env)

    def step_write_file(self, path, text):
        target = self.program.host_path(path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w") as f:
            f.write(text)

    def step_start_typed(self, line):
        self.program.start_typed(line, self.x.env)

    def step_set_clipboard_text(self, text):
        # xclip serves the selection from the background until another owner takes it or the X
        # server ends.
        env = self.x.env
        xclip = need_tool("xclip")
        subprocess.run([xclip, "-selection", "clipboard", "-i"], input=text.encode(), env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=STEP_TIMEOUT, check=True)
        poll("the clipboard to hold the text", lambda: run_tool(
            [xclip, "-selection", "clipboard", "-o"], env, check=False).stdout == text.encode())

    def step_wait_own_exit(self):
        """The program ends by itself, without any input, within the time of a start."""
        status = self.program.wait_exit(START_TIMEOUT)
        if status is None:
            fail(f"the program still runs {START_TIMEOUT}s after its start")
        say(f"program ended with status {status}")

    def step_wait_cursor(self, kind, size=None, colour=None):
        """The pointer over the overlay is the standard arrow ("arrow"), or the square of the
        cursor file ("file", its size and colour), as the X server shows it."""
        helper = os.path.join(self.options.helpers, "qv_cursor")
        run_tool([need_tool("xdotool"), "mousemove", str(self.width // 2), str(self.height // 2)], self.x.env)
        seen = []

        def probe():
            self._require_running("the pointer was checked")
            lines = run_tool([helper], self.x.env).stdout.decode().splitlines()
            _, w, h, hx, hy = lines[0].split()
            w, h, hx, hy = int(w), int(h), int(hx), int(hy)
            image = [row.split() for row in lines[1:]]
            seen[:] = [f"pointer {w}x{h}, hot spot {hx},{hy}, centre {image[h // 2][w // 2] if h else '-'}"]
            if kind == "file":
                return (w, h, hx, hy) == (size, size, size // 2, size // 2) and \
                    image[h // 2][w // 2] == "ff" + colour and image[0][0] == "ff000000"
            # The arrow: hot spot at its tip in the top left, drawn in black and white (with
            # grey shades at its edges) and nothing else.
            opaque = [p for row in image for p in row if p.startswith("ff")]
            grey = all(p[2:4] == p[4:6] == p[6:8] for row in image for p in row)
            return hx < w // 4 and hy < h // 4 and grey and "ff000000" in opaque and "ffffffff" in opaque
        try:
            poll(f"the pointer to be {kind}", probe)
        except Failure as failure:
            fail(f"{failure}: {seen[0] if seen else 'no pointer image'}")

    # Checks over the whole run.

    def check_only_overlay_mapped(self):
        ever = [w for w in self.watcher.of_class(self._program_class()) if w["ever"]]
        others = [w for w in ever if w["id"] != self.overlay]
        if others:
            fail("windows of the program other than the overlay were mapped: " + "; ".join(
                f"{w['id']} {w['w']}x{w['h']}+{w['x']}+{w['y']}" for w in others))
        if not ever:
            fail("the overlay was never mapped")

    def check_no_process_left(self):
        left = self.program.leftover_processes()
        if left:
            fail("processes of the program are left: " + "; ".join(left))


def load_table():
    with open(TABLE) as f:
        return json.load(f)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["boot", "run", "stop", "list"])
    parser.add_argument("--scenario")
    parser.add_argument("--prefix", help="the shared, booted Wine prefix")
    parser.add_argument("--work", help="folder for each scenario's files")
    parser.add_argument("--helpers", help="folder of qv_pattern and qv_xwatch")
    parser.add_argument("--exe-dir", default="", help="bin folder of the windows build (QV_WIN_BIN_DIR wins)")
    parser.add_argument("--runner", default="wine", choices=sorted(RUNNERS))
    options = parser.parse_args()
    table = load_table()
    try:
        if options.command == "list":
            print("\n".join(row["name"] for row in table["scenarios"]))
        elif options.command == "boot":
            boot_prefix(os.path.abspath(options.prefix))
        elif options.command == "stop":
            if os.path.isdir(options.prefix):
                stop_wineserver(os.path.abspath(options.prefix))
        else:
            rows = [row for row in table["scenarios"] if row["name"] == options.scenario]
            if not rows:
                fail(f"no scenario named {options.scenario!r}")
            options.prefix = os.path.abspath(options.prefix)
            return 0 if Scenario(table, rows[0], options).run() else 1
    except Failure as failure:
        say(f"FAILED: {failure}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
