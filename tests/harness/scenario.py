"""A row of a scenario table: a screen, a command line, steps (the verbs, step_*) and checks over
the whole run (check_*). The program is reached through a runner of RUNNERS, the X server through
the class's server_class, so that another build reuses the same table."""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

from harness.common import *  # noqa: F401,F403  (the verbs use every helper)
from harness.screen import *  # noqa: F401,F403
from harness.wine import RUNNERS, winpath
from harness.xserver import XServer, keeper_processes

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")


def expand_cases(rows):
    """The rows of a table with each row of "cases" written out as one row per case.

    Such a row is the shared part of near-copies: its steps hold ["case"] where each case's own
    steps go, and a case (name, about, steps, and any other field of a row, which it overrides)
    becomes the row NAME.CASE."""
    for row in rows:
        if "cases" not in row:
            yield row
            continue
        for case in row["cases"]:
            steps = []
            for step in row["steps"]:
                steps += case.get("steps", []) if step == ["case"] else [step]
            made = {key: value for key, value in row.items() if key != "cases"}
            made.update({key: value for key, value in case.items() if key not in ("name", "about", "steps")})
            made.update(name=f"{row['name']}.{case['name']}", steps=steps,
                        about=f"{row.get('about', '')} {case.get('about', '')}".strip())
            yield made


class Scenario:
    server_class = XServer  # a runner with another desktop (a clipboard manager on it) says so

    def __init__(self, table, row, options):
        self.row = row
        self.options = options
        self.width, self.height = row["screen"]
        self.rects = resolve_rects(table["pattern"], self.width, self.height)
        self.want = render(self.rects, self.width, self.height)
        self.workdir = os.path.join(options.work, row["name"])
        self.overlay = None
        self.last_screen = None
        self.snapshots = {}
        self.saved = None
        self.reopened = False  # the latest start took a drawing up again
        self.manager = None
        # Every start of the scenario, oldest first: [process, its overlay's window id].
        self.instances = []
        # Keepers held stopped by stop_keeper, let go again whatever the end of the row.
        self.stopped_keepers = []
        # Other programs that held the clipboard open (hold_clipboard): [process, exit file].
        self.holders = []
        # When a window was first seen in its latest state: (window, state number) -> time.
        self._steady_since = {}

    def run(self):
        shutil.rmtree(self.workdir, ignore_errors=True)
        os.makedirs(self.workdir)
        started = time.monotonic()
        xlog = open(os.path.join(self.workdir, "xvfb.log"), "wb")
        self.program = self.pattern = self.watcher = self.x = None
        try:
            self.program = RUNNERS[self.options.runner](self.options, self.workdir)
            self.x = self.server_class(self.width, self.height, xlog, monitors=self.row.get("monitors"),
                                       server=self.row.get("xserver", "xvfb"))
            say(f"{self.row['name']}: display {self.x.display}, screen {self.width}x{self.height}")
            if getattr(self.options, "cursor_theme", False):
                self._use_cursor_theme()
            self.watcher = Watcher(self.options.helpers, self.x.env)
            if self.row.get("session"):
                self.program.begin_session(self.x.env)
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
            self._resume_keepers()
            for proc, _ in self.instances:
                if proc is not self.program.proc and proc.poll() is None:
                    proc.kill()
                    proc.wait()
            for part in (self.pattern, self.program, self.manager, self.watcher, self.x):
                if part is not None:
                    part.close()
            xlog.close()
        say(f"{self.row['name']}: passed in {time.monotonic() - started:.1f}s")
        return True

    def _use_cursor_theme(self):
        """Every program of the row runs as on a desktop with a cursor theme of its own arrow."""
        folder = os.path.join(self.workdir, "icons")
        name = run_tool([sys.executable, os.path.join(TOOLS, "make_cursor_theme.py"), folder],
                        self.x.env).stdout.decode().strip()
        self.x.env.update(XCURSOR_PATH=folder, XCURSOR_THEME=name)
        say(f"cursor theme {name} in {folder}")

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
                f" (last states: {w['states'][-6:]})"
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
        """The row's pattern of rectangles becomes the desktop (again after an unmap_pattern: the
        earlier windows go, the new ones are the desktop)."""
        if self.pattern is not None:
            self.pattern.close()
        self.pattern = Pattern(self.options.helpers, self.rects, self.x.env)
        problem = difference(self._screen(), self.width, self.height, self.want)
        if problem:
            fail(f"the pattern itself is not on the screen: {problem}")

    def _starting(self):
        # Counted before the program starts: a program that maps its overlay before the harness
        # gets here again must not have that map counted as an earlier one.
        with self.watcher._lock:
            self.maps_before_start = self.watcher.maps
            self.changes_before_start = self.watcher.changes

    def _started(self, argv):
        self.instances.append([self.program.proc, None])
        self.overlay = None
        # With the start switch the program shows its overlay, takes it down for the desktop to
        # repaint, and shows it again: it is ready only at the second showing.
        self.showings = 2 if any(arg.lower() in ("-start", "/start") for arg in argv) else 1

    def _program_env(self):
        # Saved pictures go to the scenario's folder, never to the home of whoever runs the tests.
        pictures = os.path.join(self.workdir, "Pictures")
        os.makedirs(pictures, exist_ok=True)
        # Settings too: the scenario's own file or none, never the user's.
        # And the drawing kept at the end (Windows: %LOCALAPPDATA% of the scenario's prefix).
        return dict(self.x.env, XDG_PICTURES_DIR=pictures, XDG_CONFIG_HOME=os.path.join(self.workdir, "config"),
                    XDG_STATE_HOME=os.path.join(self.workdir, "state"))

    def step_start(self):
        """Starts the program with the row's args."""
        self.reopened = False
        self._starting()
        self.program.start(self.row["args"], self._program_env())
        self._started(self.row["args"])

    def _steady_overlay(self, since, want, steady=1.0):
        """A window of the program that came up at `want` ([x, y, w, h]) after the state
        numbered `since`, is there now, and has had no notice for `steady` seconds."""
        for window in self.watcher.of_class(self._program_class()):
            place = (window.get("x"), window.get("y"), window.get("w"), window.get("h"))
            if window["mapped"] and place == want and self._showings(window, since, want) >= 1:
                last = window["states"][-1][0]
                seen = self._steady_since.setdefault((window["id"], last), time.monotonic())
                if time.monotonic() - seen >= steady:
                    return window["id"]
        return None

    def _managed_overlay(self):
        """Under a window manager the overlay may sit in a frame of the manager's, which is what
        the watcher sees on the root: a visible window of the program's class whose place on
        the screen is 0,0 with the screen's size."""
        xdotool, xwininfo = need_tool("xdotool"), need_tool("xwininfo")
        found = run_tool([xdotool, "search", "--onlyvisible", "--class", self._program_class()],
                         self.x.env, check=False).stdout.decode().split()
        for ident in found:
            info = run_tool([xwininfo, "-id", ident], self.x.env, check=False).stdout.decode(errors="replace")
            fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
            place = tuple(int(fields.get(k, "-1").strip()) for k in
                          ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
            if fields.get("Map State", "").strip() == "IsViewable" and place == (0, 0, self.width, self.height):
                return hex(int(ident))
        return None

    def _showings(self, window, since, want):
        """How often the window came up at `want` ([x, y, w, h]) after the state numbered
        `since`."""
        count, shown = 0, False
        for number, mapped, place in window["states"]:
            now = mapped and place == want
            if now and not shown and number > since:
                count += 1
            shown = now
        return count

    def step_wait_overlay(self, place=None):
        """Ready: a window of the program, mapped since the last start, is at 0,0 with the
        screen's size (or at the [x, y, w, h] given), for the second time with the start switch,
        and the screen still shows the pattern. (X hands the window numbers of an ended program
        to the next one.)"""
        since = getattr(self, "maps_before_start", 0)
        changes_since = getattr(self, "changes_before_start", 0)
        showings = getattr(self, "showings", 1)
        want = tuple(place) if place else (0, 0, self.width, self.height)

        def probe():
            self._require_running("its overlay appeared")
            for window in self.watcher.of_class(self._program_class()):
                if window["mapped"] and window.get("map_number", 0) > since and \
                        (window["x"], window["y"], window["w"], window["h"]) == want and \
                        self._showings(window, changes_since, want) >= showings:
                    return window["id"]
            if showings > 1:
                # The server may carry out the first showing and the taking down together (a
                # window manager that maps the window only after its program took it down
                # again), so that no notice tells the two showings apart: the overlay is ready
                # too once it has stayed up for a while.
                return self._steady_overlay(changes_since, want)
            return self._managed_overlay() if self.manager is not None and not place else None
        where = f"{want[2]}x{want[3]}+{want[0]}+{want[1]}" if place else "at 0,0 with the screen's size"
        self.overlay = poll(f"the overlay window {where}", probe, START_TIMEOUT)
        if self.instances:
            self.instances[-1][1] = self.overlay
        # A drawing taken up again shows its marks over the pattern.
        if not self.reopened:
            self.step_expect_screen_pattern()

    def step_use_instance(self, index):
        """The later steps act on an earlier start of the scenario (0 is the first)."""
        self.program.proc, self.overlay = self.instances[index]

    def step_kill(self, signal_name):
        """Ends the program from outside with the signal (TERM, KILL...), as a user's kill does."""
        self._require_running(f"the {signal_name} signal")
        self.program.proc.send_signal(getattr(signal, "SIG" + signal_name))
        status = self.program.wait_exit(STEP_TIMEOUT)
        if status is None:
            fail(f"the program still runs {STEP_TIMEOUT}s after SIG{signal_name}")
        say(f"program ended with status {status}")

    def step_unmap_pattern(self):
        """Takes the pattern's windows off the screen."""
        self.pattern.unmap()

    def step_window_manager(self, *windows):
        """twm with ordinary windows [x, y, title] over the pattern, each waited for until twm has
        put it in a frame (which shows that twm is up and managing). From here on, the desktop
        the screen must show is the one seen now, frames included."""
        if not windows:
            fail("window_manager needs at least one window to see twm manage")
        self.manager = WindowManager(self.x.env, os.path.join(self.workdir, "twm.log"))
        for x, y, title in windows:
            self.manager.managed_window(x, y, title)
        # Settled once two looks a moment apart agree.
        previous = []

        def settled():
            now = self._screen()
            same = previous and previous[0][2] == now[2]
            previous[:] = [now]
            return same
        poll("the managed desktop to settle", settled)
        self.want = self.last_screen[2]

    def step_repeat(self, times, steps):
        """The steps, again and again: many starts in the one session of the scenario."""
        for round in range(1, times + 1):
            say(f"round {round} of {times}")
            for verb, *arguments in steps:
                say(f"  {verb} {' '.join(map(json.dumps, arguments))}")
                getattr(self, "step_" + verb)(*arguments)

    def step_expect_screen_pattern(self):
        """The screen shows the row's pattern (waited for)."""
        problem = []

        def probe():
            problem[:] = [difference(self._screen(), self.width, self.height, self.want)]
            return problem[0] is None
        try:
            poll("the screen to show the pattern", probe)
        except Failure as failure:
            fail(f"{failure}: {problem[0]}")
        say("FIGURE the screen shows the desktop: 0 pixels differ")

    def step_cover_and_uncover(self):
        """A grey window over the whole screen and away again: the overlay must repaint the whole
        screen from the picture it holds."""
        cover = Pattern(self.options.helpers, [(0, 0, self.width, self.height, "808080")], self.x.env)
        cover.unmap()
        cover.close()

    def step_expect_clipboard_pattern(self, target=None, part=None):
        """The clipboard holds the pattern, in the given target or else the first one offered of
        image/bmp and image/png; with `part` [x, y, w, h], that rectangle of it."""
        env = self.x.env
        xclip = need_tool("xclip")
        formats = {"image/bmp": "bmp", "image/png": "png"}
        if target is not None:
            formats = {target: formats[target]}

        def offered():
            done = run_tool([xclip, "-selection", "clipboard", "-t", "TARGETS", "-o"], env, check=False)
            targets = done.stdout.decode(errors="replace").split()
            return [t for t in formats if t in targets]
        chosen = poll("the clipboard to offer image/bmp or image/png", offered)[0]
        data = run_tool([xclip, "-selection", "clipboard", "-t", chosen, "-o"], env).stdout
        x, y, w, h = part or (0, 0, self.width, self.height)
        want = crop(self.want, self.width, x, y, w, h)
        problem = difference(to_ppm(data, formats[chosen], env), w, h, want)
        if problem:
            what = f"the {w}x{h}+{x}+{y} of the pattern" if part else "the pattern"
            fail(f"the clipboard's {chosen} picture is not {what}: {problem}")

    def step_focus_overlay(self):
        """Gives the overlay the keyboard focus and waits until it has it."""
        xdotool = need_tool("xdotool")
        run_tool([xdotool, "windowfocus", self.overlay], self.x.env)

        def focused():
            done = run_tool([xdotool, "getwindowfocus"], self.x.env, check=False)
            return done.stdout.strip() == str(int(self.overlay, 16)).encode()
        poll("the overlay to have the keyboard focus", focused)

    def step_key(self, keys):
        """Presses and releases the keys, in xdotool's spelling (e.g. "ctrl+z", "shift+r")."""
        self._require_running(f"the keys {keys}")
        run_tool([need_tool("xdotool"), "key", keys], self.x.env)

    def step_key_presses(self, keys, count):
        """The keys pressed `count` times in quick succession, as fast as a person can't."""
        self._require_running(f"the keys {keys}")
        run_tool([need_tool("xdotool"), "key", "--delay", "5"] + [keys] * count, self.x.env)

    def step_key_then_exit(self, keys):
        """The key, then the end of the process; the time between them is a figure, printed."""
        self._require_running(f"the keys {keys}")
        started = time.monotonic()
        self.step_key(keys)
        status = self.program.wait_exit(STEP_TIMEOUT)
        if status is None:
            fail(f"the program still runs {STEP_TIMEOUT}s after {keys}")
        say(f"FIGURE {keys} to the end of the process: {(time.monotonic() - started) * 1000:.0f} ms, status {status}")

    def step_expect_saves_merged(self, presses, name):
        """The saves of `presses` quick presses were merged: at least one was written, fewer than
        the presses, and every PNG saved is snapshot `name`."""
        import re
        with open(self.program.log_path, "rb") as log:
            text = log.read().decode(errors="replace")
        saved = re.findall(r"quorvane: saved (.+)\.png and (.+)\.svg", text)
        say(f"FIGURE {presses} presses made {len(saved)} saves")
        if not saved or len(saved) >= presses:
            fail(f"{presses} presses made {len(saved)} saves: want at least one, and fewer than the presses")
        width, height, want = self._snapshot(name)
        for png, _ in saved:
            with open(self.program.local_path(png + ".png"), "rb") as f:
                problem = difference(to_ppm(f.read(), "png", self.x.env), width, height, want)
            if problem:
                fail(f"the saved {png}.png is not snapshot {name}: {problem}")

    def step_close_request(self):
        """Asks the overlay to close, as a window manager's close button does (WM_DELETE_WINDOW)."""
        self._require_running("the close request")
        run_tool([os.path.join(self.options.helpers, "qv_xwatch"), "close", self.overlay], self.x.env)

    def step_drag(self, points):
        """A drag with the left button through the points [[x, y], ...], without waiting between them."""
        self._require_running("the drag")
        argv = [need_tool("xdotool"), "mousemove", str(points[0][0]), str(points[0][1]), "mousedown", "1"]
        for x, y in points[1:]:
            argv += ["mousemove", str(x), str(y)]
        run_tool(argv + ["mouseup", "1"], self.x.env)

    def step_wait_pixels(self, expected):
        """Waits until each [x, y, rrggbb] of the list is that colour on the screen."""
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
        """The program still runs and its overlay is still mapped."""
        self._require_running("this check")
        mapped = [w for w in self.watcher.of_class(self._program_class()) if w["id"] == self.overlay and w["mapped"]]
        if not mapped:
            fail("the overlay window is no longer mapped")

    def step_wait_exit(self, status=None):
        """Waits for the program to end and reports its status; with `status`, that must be it."""
        ended = self.program.wait_exit(STEP_TIMEOUT)
        if ended is None:
            fail(f"the program still runs {STEP_TIMEOUT}s later")
        say(f"program ended with status {ended}")
        if status is not None and ended != status:
            fail(f"the program ended with status {ended}, want {status}")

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

    def step_type(self, text):
        """Text typed as a person types it, one key after another; characters without a key of
        the layout are typed through a spare key that xdotool maps to them."""
        self._require_running(f"typing {text!r}")
        run_tool([need_tool("xdotool"), "type", "--delay", "60", text], self.x.env)

    def step_wait_ink(self, rect, colour, count):
        """At least `count` pixels of the [x, y, w, h] rectangle are the colour, within 40 in each
        channel: smoothed text has its colour whole only in its stems."""
        rx, ry, rw, rh = rect
        want = bytes.fromhex(colour)

        def problems(screen):
            width, _, got = screen
            inked = 0
            for y in range(ry, ry + rh):
                for x in range(rx, rx + rw):
                    at = (y * width + x) * 3
                    if all(abs(got[at + i] - want[i]) <= 40 for i in range(3)):
                        inked += 1
            return [] if inked >= count else [f"{inked} pixels of {colour} in {rect}, want {count}"]
        self._poll_screen(f"the ink of {colour}", problems)

    def step_trace(self, colour, points):
        """A drag through the points that waits at each corner until the stroke, in the colour,
        has reached it: the system merges mouse moves that queue up, which would cut corners."""
        self.step_mouse_down(*points[0])
        self.step_move_through(colour, points)
        self.step_mouse_up()

    def step_mouse_down(self, x, y):
        """Moves the pointer to x, y and presses the left button."""
        self._require_running("the press")
        run_tool([need_tool("xdotool"), "mousemove", str(x), str(y), "mousedown", "1"], self.x.env)

    def step_mouse_up(self):
        """Releases the left button where the pointer is."""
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
        """Copies the program into the folder (a Windows path under Wine), to start it from there."""
        self.program.install(folder)

    def step_make_cursor(self, path, colour, size):
        """Writes a cursor file of one colour (rrggbb) and size at the path."""
        target = self.program.host_path(path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        run_tool([sys.executable, os.path.join(TOOLS, "make_cursor.py"), target, colour, str(size)],
                 self.x.env)

    def step_write_file(self, path, text):
        """Writes the text to the path (a Windows path under Wine)."""
        target = self.program.host_path(path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w") as f:
            f.write(text)

    def step_write_settings(self, text):
        """The usual settings file of the program, as its user writes it."""
        path = self.program.settings_path()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", newline="") as f:
            f.write(text)
        written = getattr(self.program, "settings_written", None)
        if written is not None:
            written(path)

    def step_make_settings(self, kind):
        """The usual settings file as something hostile: a FIFO with no writer, a loop of two
        symbolic links, a folder, or a 100 MB file whose first line sets the width 5."""
        path = self.program.settings_path()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if kind == "fifo":
            os.mkfifo(path)
        elif kind == "loop":
            os.symlink(path + ".other", path)
            os.symlink(path, path + ".other")
        elif kind == "folder":
            os.makedirs(path)
        elif kind == "big":
            with open(path, "w") as f:
                f.write("thickness = 5\n" + "# filler of a file far too long\n" * 4096)
            os.truncate(path, 100 * 1024 * 1024)
        else:
            fail(f"no hostile settings file of kind {kind!r}")
        written = getattr(self.program, "settings_written", None)
        if written is not None:
            written(path)

    def step_wait_settings_refused(self):
        """The program's one message that it read nothing of its usual settings file."""
        import re
        pattern = re.compile(r"quorvane: \S*quorvane\.(conf|ini): [^\n]*; no settings read")
        poll("the message that the settings file was refused", lambda: pattern.search(self.program.log_tail(100000)))

    def step_wait_settings_message(self, text):
        """The program's message about its usual settings file at a line: FILE:LINE: what."""
        import re
        pattern = re.compile(r"quorvane: \S*quorvane\.(conf|ini):" + re.escape(text))

        def probe():
            return pattern.search(self.program.log_tail(100000))
        poll(f"the message {text!r} about the settings file", probe)

    def step_expect_print_config(self, argv, lines):
        """--print-config with the switches gives the lines; written as the settings file, it
        prints the same text again."""
        env = self._program_env()
        first = self.program.run_capture(list(argv) + ["--print-config"], env)
        printed = first.splitlines()
        for line in lines:
            if line not in printed:
                fail(f"--print-config gave no line {line!r}:\n{first}")
        self.step_write_settings(first)
        again = self.program.run_capture(["--print-config"], env)
        if again != first:
            fail(f"--print-config of its own output differs:\n{first}\n---\n{again}")
        say(f"--print-config round-trips ({len(printed)} lines)")

    def step_start_typed(self, line):
        """Starts the program from a command line as typed, program path first."""
        self._starting()
        self.program.start_typed(line, self.x.env)
        self._started(line.split())

    def step_set_clipboard_text(self, text):
        """Another program (xclip) owns the clipboard with this text."""
        # xclip serves the selection from the background until another owner takes it or the X
        # server ends.
        env = self.x.env
        xclip = need_tool("xclip")
        subprocess.run([xclip, "-selection", "clipboard", "-i"], input=text.encode(), env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=STEP_TIMEOUT, check=True)
        poll("the clipboard to hold the text", lambda: run_tool(
            [xclip, "-selection", "clipboard", "-o"], env, check=False).stdout == text.encode())

    def step_expect_clipboard_text(self, text):
        """The clipboard holds exactly this text."""
        done = run_tool([need_tool("xclip"), "-selection", "clipboard", "-o"], self.x.env, check=False)
        if done.stdout != text.encode():
            fail(f"the clipboard holds {done.stdout[:80]!r}, want {text!r}")

    def step_hold_clipboard(self, content, ms):
        """Another Windows program (qv_winhelper) opens the clipboard, with `content` as its clip
        job takes it ("keep" what is there, as a reader does; "empty" it, as a writer does), and
        holds it open until `ms` milliseconds after a window of the next start appears."""
        if not hasattr(self.program, "start_helper"):
            fail("hold_clipboard needs a runner with Windows helper programs (wine)")
        flag = os.path.join(self.workdir, f"holder-{len(self.holders)}.exit")
        holder = self.program.start_helper(
            ["clip", content, f"window+{ms}", winpath(flag), "120"], self.x.env, "holder")
        self.holders.append((holder, flag))
        holder.lines.wait_for("HELD", "the other program to hold the clipboard open", START_TIMEOUT)

    def step_hold_clipboard_open(self, content, release):
        """Another Windows program (qv_winhelper) opens the clipboard before the start with
        `content` ("text", "empty", "keep" or "bitmap:WxH:rrggbb", one solid picture) and holds
        it open until the row ends ("never") or until a window of the program exists ("dialog",
        then released_before_the_picture tells the outcome)."""
        if not hasattr(self.program, "start_helper"):
            fail("hold_clipboard_open needs a runner with Windows helper programs (wine)")
        flag = os.path.join(self.workdir, f"holder-{len(self.holders)}.exit")
        if release not in ("never", "dialog"):
            fail(f"hold_clipboard_open: release is never or dialog, not {release!r}")
        holder = self.program.start_helper(["clip", content, release if release == "dialog" else winpath(flag),
                                            winpath(flag), "300"], self.x.env, "holder")
        self.holders.append((holder, flag))
        holder.lines.wait_for("HELD", "the other program to hold the clipboard open", START_TIMEOUT)

    def _ask_windows_helper(self, *argv):
        helper = self.program.start_helper(list(argv), self.x.env, argv[0])
        try:
            helper.wait(timeout=60)
        except subprocess.TimeoutExpired:
            fail(f"qv_winhelper {' '.join(argv)} did not finish within 60 s")
        # The reader may still be behind on a loaded machine; the pipe may stay open with a Wine
        # server that the helper started, so the wait for the end is bounded.
        helper.lines.wait_end(5)
        return list(helper.lines.all)

    def step_expect_answers(self):
        """The program's thread answers a message sent to it (qv_winhelper ping): it neither
        hangs nor crashed, even with nothing on the screen."""
        self._require_running("the ping")
        lines = self._ask_windows_helper("ping", "quorvane.exe", "30")
        say("program windows: " + " | ".join(lines))
        if not any(line.startswith("ALIVE") for line in lines):
            fail("the program did not answer a sent message: " + " | ".join(lines))

    def step_expect_nothing_shown(self, seconds):
        """For `seconds` and until now, no window of the program was on the screen (Wine maps a
        zero-sized window as a 1x1 X window) and no message box showed; the program still runs."""
        time.sleep(seconds)
        shown = [w for w in self.watcher.of_class(self._program_class()) if w["ever"] and w["w"] * w["h"] > 1]
        if shown:
            fail("the program showed a window: " + "; ".join(f"{w['w']}x{w['h']}+{w['x']}+{w['y']}" for w in shown))
        self._require_running("this check")

    def step_tap_dialog(self, key):
        """Types the key into the program's dialog the way the system takes a keystroke: the
        dialog becomes the foreground window and the key goes through SendInput. The focus
        cannot be given through X to a window that is not on the screen."""
        self._require_running(f"the key {key}")
        lines = self._ask_windows_helper("ping", "quorvane.exe", "30")
        dialog = [line.split()[1] for line in lines if line.startswith("WINDOW") and "dialog" in line]
        if not dialog:
            fail("no dialog window of the program: " + " | ".join(lines))
        self._ask_windows_helper("tap", dialog[0], key)

    def step_released_before_the_picture(self):
        """After hold_clipboard_open ... dialog: the holder let go once the program's dialog
        existed. A start whose capture meets the clipboard still held tries again until the
        release, so the frozen desktop is what a start shows; should the release come later than
        the retries' bound (a very loaded machine), the older picture at its 300x200 or nothing
        at all are the other outcomes the program may have. Each is checked for what it must
        show; the overlay, if any, is what the later steps act on."""
        holder, _ = self.holders[-1]
        holder.lines.wait_for("RELEASED", "the other program to let go of the clipboard", START_TIMEOUT)
        self.step_expect_answers()
        time.sleep(2)
        shown = [w for w in self.watcher.of_class(self._program_class()) if w["mapped"] and w["w"] * w["h"] > 1]
        if not shown:
            say("outcome: released after the read back: nothing shows, no message")
            self.step_expect_nothing_shown(0)
            return
        window = shown[0]
        self.overlay = window["id"]
        size = (window["w"], window["h"])
        if size == (300, 200):
            colour = pixel(self._screen(), 150, 100)
            say(f"outcome: the older picture at its size, 300x200, showing {colour}")
            if colour != "3399cc":
                fail(f"the older picture shows {colour}, want 3399cc")
        elif size == (self.width, self.height):
            say("outcome: released before or during the capture: the desktop picture at the screen's size")
            self.step_expect_screen_pattern()
        else:
            fail(f"the overlay has the size {size[0]}x{size[1]}")

    def step_expect_clipboard_released(self):
        """The other program saw a window of the program while it held the clipboard open, and
        let go afterwards; it then ends."""
        if not self.holders:
            fail("no hold_clipboard came before")
        holder, flag = self.holders[-1]
        holder.lines.wait_for("PROGRAM WINDOW", "the holder to see a window of the program")
        holder.lines.wait_for("RELEASED", "the holder to let go of the clipboard")
        open(flag, "w").close()
        try:
            holder.wait(timeout=STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            fail(f"the holder still runs {STEP_TIMEOUT}s after it was told to end")
        if holder.returncode != 0:
            fail(f"the holder ended with status {holder.returncode}")

    def step_start_run(self):
        """Starts the program as ./run starts it, with the native clipboard keeper."""
        self.program.start_run(self.row["args"], self.x.env, self.options.keeper)

    def step_wait_wine_stopped(self):
        """The Wine session has ended by itself: nothing of it serves the clipboard any more."""
        self.program.wait_session_end(START_TIMEOUT)

    def step_wait_no_keeper(self):
        """No keeper of ours runs on the display (any that was started has ended)."""
        poll("no clipboard keeper to be left", lambda: not keeper_processes(self.x.display))

    def step_idle(self, seconds):
        """The user looks at the overlay for a while: nothing is sent to the display."""
        self._require_running("the pause")
        time.sleep(seconds)
        self._require_running("the end of the pause")

    def step_stop_keeper(self):
        """Holds our keeper stopped, as a loaded machine may leave it unscheduled while the Wine
        session ends: it can do nothing until resume_keeper."""
        pids = poll("the clipboard keeper to run", lambda: keeper_processes(self.x.display))
        for pid in pids:
            os.kill(int(pid), signal.SIGSTOP)
            self.stopped_keepers.append(int(pid))

    def step_resume_keeper(self):
        """Lets the keepers held by stop_keeper run again."""
        self._resume_keepers()

    def _resume_keepers(self):
        for pid in self.stopped_keepers:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
        self.stopped_keepers = []

    def step_wait_own_exit(self):
        """The program ends by itself, without any input, within the time of a start."""
        status = self.program.wait_exit(START_TIMEOUT)
        if status is None:
            fail(f"the program still runs {START_TIMEOUT}s after its start")
        say(f"program ended with status {status}")

    def step_wait_cursor(self, kind, size=None, colour=None):
        """The pointer over the overlay is the standard arrow ("arrow"), or the square of the
        cursor file ("file", its size and colour), as the X server shows it. The standard arrow
        is the cursor theme's where the desktop has one (the program gets it through libXcursor,
        as every X program does), the core cursor font's otherwise."""
        helper = os.path.join(self.options.helpers, "qv_cursor")
        run_tool([need_tool("xdotool"), "mousemove", str(self.width // 2), str(self.height // 2)], self.x.env)
        themed = None
        if kind == "arrow":
            lines = run_tool([helper, "arrow"], self.x.env).stdout.decode().splitlines()
            themed = None if lines[0] == "CORE" else lines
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
            if themed:
                return lines == themed
            # The core arrow: hot spot at its tip in the top left, drawn in black and white
            # (with grey shades at its edges) and nothing else.
            opaque = [p for row in image for p in row if p.startswith("ff")]
            grey = all(p[2:4] == p[4:6] == p[6:8] for row in image for p in row)
            return hx < w // 4 and hy < h // 4 and grey and "ff000000" in opaque and "ffffffff" in opaque
        try:
            poll(f"the pointer to be {kind}", probe)
        except Failure as failure:
            want = f" (the cursor theme's arrow: {themed[0].split(None, 1)[1]})" if themed else ""
            fail(f"{failure}{want}: {seen[0] if seen else 'no pointer image'}")

    # Checks over the whole run.

    # Steps of the editing commands: snapshots of the screen, saved files, the clipboard.

    def _settled_screen(self):
        """The screen once two grabs in a row are the same."""
        last = []

        def probe():
            self._require_running("the screen settled")
            now = self._screen()
            same = bool(last) and now == last[0]
            last[:] = [now]
            return now if same else None
        return poll("the screen to settle", probe)

    def step_snapshot(self, name):
        """Keeps the settled screen under NAME, for wait_snapshot and the picture checks."""
        self.snapshots[name] = self._settled_screen()

    def _snapshot(self, name):
        if name not in self.snapshots:
            fail(f"no snapshot {name!r} was taken")
        return self.snapshots[name]

    def step_wait_snapshot(self, name):
        """The screen comes to equal the snapshot, pixel for pixel."""
        width, height, want = self._snapshot(name)
        problem = []

        def probe():
            self._require_running(f"the screen of snapshot {name}")
            problem[:] = [difference(self._screen(), width, height, want)]
            return problem[0] is None
        try:
            poll(f"the screen to be snapshot {name} again", probe)
        except Failure as failure:
            fail(f"{failure}: {problem[0]}")

    def step_wait_not_snapshot(self, name):
        """The screen comes to differ from the snapshot (a grab, not a settled screen: what is
        looked for may be on the screen for a few seconds only)."""
        width, height, want = self._snapshot(name)

        def probe():
            self._require_running(f"the screen to differ from snapshot {name}")
            return difference(self._screen(), width, height, want) is not None
        poll(f"the screen to differ from snapshot {name}", probe)

    def step_drag_holding(self, key, points):
        """A drag with a key held from before the press to after the release."""
        self._require_running("the drag")
        argv = [need_tool("xdotool"), "keydown", key, "mousemove", str(points[0][0]), str(points[0][1]),
                "mousedown", "1"]
        for x, y in points[1:]:
            argv += ["sleep", "0.1", "mousemove", str(x), str(y)]
        run_tool(argv + ["sleep", "0.1", "mouseup", "1", "keyup", key], self.x.env)

    def step_wait_saved(self):
        """The program says on standard error which two files it saved; both exist."""
        import re

        def probe():
            self._require_running("the files were saved")
            # The latest line: a log that goes on over several starts holds the earlier ones too.
            found = list(re.finditer(r"quorvane: saved (.+)\.png and (.+)\.svg", self.program.log_tail()))
            if not found or (self.saved is not None and found[-1].group(2) + ".svg" == self.saved_as_named):
                return None
            return found[-1]
        found = poll("the program to say what it saved", probe)
        png = self.program.local_path(found.group(1) + ".png")
        svg = self.program.local_path(found.group(2) + ".svg")
        for path in (png, svg):
            poll(f"{path} to exist", lambda: os.path.isfile(path))
        say(f"saved {png} and {svg}")
        self.saved = (png, svg)
        self.saved_as_named = found.group(2) + ".svg"  # as the program names it

    def step_start_with(self, *args):
        """A start with these arguments instead of the row's (paths of drive C as on each runner)."""
        self.reopened = any(a.lower().startswith(("--open", "--last")) for a in args)
        self._starting()
        self.program.start(list(args), self._program_env())
        self._started(list(args))

    def step_start_open(self):
        """A start that takes the SVG saved last up again (--open FILE), with the row's switches."""
        self.opened = self.saved[1]
        with open(self.opened, encoding="utf-8") as f:
            self.opened_text = f.read()
        self.step_start_with("--open", self.saved_as_named, *self.row["args"])

    def step_expect_saved_svg_lacks_the_last_mark(self):
        """The SVG saved last is the one opened without its last mark's element, byte for byte."""
        with open(self.saved[1], encoding="utf-8") as f:
            now = f.read()
        before = self.opened_text.splitlines(keepends=True)
        marks = [i for i, line in enumerate(before) if line.startswith(("<path ", "<rect ", "<ellipse "))]
        if not marks:
            fail(f"the SVG opened, {self.opened}, holds no mark")
        want = "".join(before[:marks[-1]] + before[marks[-1] + 1:])
        if now != want:
            import difflib

            def short(text):  # the picture's line is long and tells nothing
                return [line if len(line) < 300 else line[:120] + "...\n" for line in text.splitlines(True)]
            fail(f"{self.saved[1]} is not {self.opened} without its last mark:\n" + "".join(
                difflib.unified_diff(short(want), short(now))))
        say(f"{self.saved[1]} is {self.opened} without its last mark ({len(marks)} marks there)")

    def step_wait_refused(self, text):
        """The start ends by itself with status 1 and its one line that nothing opened (the text
        after the file's name), having shown nothing."""
        import re
        status = self.program.wait_exit(START_TIMEOUT)
        if status is None:
            fail(f"the program still runs {START_TIMEOUT}s after its start")
        # The last line, and no other about its file (a log may go on over several starts).
        lines = [line for line in self.program.log_tail(100000).splitlines() if line.startswith("quorvane:")]
        pattern = re.compile(r"quorvane: (\S+): " + re.escape(text) + r"; nothing opened$")
        said = pattern.match(lines[-1]) if lines else None
        if status != 1 or said is None or sum(said.group(1) in line for line in lines) != 1:
            fail(f"the refusal ended with status {status} and said {lines!r}, not the one line {text!r}")
        shown = self._windows_shown()
        if shown:
            fail(f"the refused start showed {len(shown)} windows")
        say(f"refused with status 1: {lines[0]}")

    def step_expect_last_drawing(self, marks):
        """The drawing kept at the end is there, whole, with that many marks."""
        path = os.path.join(self.workdir, "state", "quorvane", "last.svg")
        if not os.path.isfile(path):
            fail(f"no drawing was kept at {path}")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        held = sum(line.startswith(("<path ", "<rect ", "<ellipse ")) for line in text.splitlines())
        if not text.endswith("</svg>\n") or held != marks:
            fail(f"the kept drawing {path} holds {held} marks, not {marks}, or is cut short")
        say(f"the drawing was kept with its {held} marks: {path}")

    def _windows_shown(self):
        """Every window of the program that was ever viewable."""
        return [w for w in self.watcher.of_class(self._program_class()) if w["ever"]]

    def step_expect_saved_png(self, name):
        """The saved PNG is the snapshot, pixel for pixel."""
        width, height, want = self._snapshot(name)
        with open(self.saved[0], "rb") as f:
            problem = difference(to_ppm(f.read(), "png", self.x.env), width, height, want)
        if problem:
            fail(f"the saved PNG is not snapshot {name}: {problem}")

    def step_expect_saved_svg(self, name, tolerance, reach=0):
        """The saved SVG, rendered by rsvg-convert, is the snapshot within the tolerance: away
        from the strokes (more than 2 pixels from any pixel that is not the pattern) every pixel
        is the same; near them at most `tolerance` of the stroke pixels differ by more than 64 in
        a channel (edges: the converter smooths where the screen's pens draw hard pixels).
        With a `reach`, a pixel also counts as alike where the snapshot has its colour within
        that many pixels: text that the system hints to the pixel grid (GDI does, the converter
        does not) lies a pixel this way or that along a line."""
        width, height, want = self._snapshot(name)
        done = run_tool([need_tool("rsvg-convert"), "--format", "png", self.saved[1]], self.x.env)
        got_w, got_h, got = to_ppm(done.stdout, "png", self.x.env)
        if (got_w, got_h) != (width, height):
            fail(f"the SVG renders at {got_w}x{got_h}, want {width}x{height}")
        near = bytearray(width * height)
        strokes = 0
        for index in range(0, len(want), 3):
            if want[index:index + 3] != self.want[index:index + 3]:
                strokes += 1
                x, y = (index // 3) % width, (index // 3) // width
                for ny in range(max(0, y - 2), min(height, y + 3)):
                    near[ny * width + max(0, x - 2):ny * width + min(width, x + 3)] = b"\1" * (min(width, x + 3) - max(0, x - 2))
        far, differing, exact = [], 0, 0
        for index in range(0, len(want), 3):
            if got[index:index + 3] == want[index:index + 3]:
                continue
            x, y = (index // 3) % width, (index // 3) // width
            if not near[y * width + x]:
                if len(far) < 3:
                    far.append(f"({x},{y}) is {got[index:index + 3].hex()} want {want[index:index + 3].hex()}")
                else:
                    far.append(None)
                continue
            if max(abs(a - b) for a, b in zip(got[index:index + 3], want[index:index + 3])) > 64:
                exact += 1
                if not any(max(abs(a - b) for a, b in zip(got[index:index + 3], want[at:at + 3])) <= 64
                           for at in ((ny * width + nx) * 3
                                      for ny in range(max(0, y - reach), min(height, y + reach + 1))
                                      for nx in range(max(0, x - reach), min(width, x + reach + 1)))):
                    differing += 1
        within = f" ({exact} without a reach of {reach})" if reach else ""
        say(f"SVG rendering: {differing} of {strokes} stroke pixels differ by more than 64{within}, "
            f"{len(far)} pixels away from the strokes differ")
        if far:
            fail(f"the SVG differs away from the strokes at {len(far)} pixels: " + ", ".join(filter(None, far)))
        if strokes == 0 or differing > tolerance * strokes:
            fail(f"{differing} of {strokes} stroke pixels differ, more than {tolerance:.0%}")

    def step_expect_clipboard_snapshot(self, name):
        """The clipboard's picture is the snapshot, pixel for pixel."""
        width, height, want = self._snapshot(name)
        env = self.x.env
        xclip = need_tool("xclip")
        formats = {"image/bmp": "bmp", "image/png": "png"}

        # Wine's clipboard bridge can drop a request that arrives while it takes the selection
        # over, and xclip then waits for ever: each read gets a short deadline of its own and
        # counts as no answer yet, so the poll asks again.
        def read(target):
            try:
                return subprocess.run([xclip, "-selection", "clipboard", "-t", target, "-o"], env=env,
                                      capture_output=True, timeout=3).stdout
            except subprocess.TimeoutExpired:
                say(f"the clipboard did not answer a request for {target} within 3 s; asking again")
                return b""

        def offered():
            targets = read("TARGETS").decode(errors="replace").split()
            return [t for t in formats if t in targets]
        problem = []

        def same():
            chosen = poll("the clipboard to offer image/bmp or image/png", offered)[0]
            data = read(chosen)
            problem[:] = [difference(to_ppm(data, formats[chosen], env), width, height, want) if data else "empty"]
            return problem[0] is None
        try:
            poll(f"the clipboard to hold snapshot {name}", same)
        except Failure as failure:
            fail(f"{failure}: {problem[0]}")

    def _clipboard_picture(self):
        """The picture on the clipboard as (width, height, pixels), asked for until it comes."""
        env = self.x.env
        xclip = need_tool("xclip")
        formats = {"image/bmp": "bmp", "image/png": "png"}

        def read(target):
            try:
                return subprocess.run([xclip, "-selection", "clipboard", "-t", target, "-o"], env=env,
                                      capture_output=True, timeout=3).stdout
            except subprocess.TimeoutExpired:
                return b""

        def got():
            targets = read("TARGETS").decode(errors="replace").split()
            chosen = [t for t in formats if t in targets]
            data = read(chosen[0]) if chosen else b""
            return to_ppm(data, formats[chosen[0]], env) if data else None
        return poll("the clipboard to hold a picture", got)

    def step_expect_hidden(self, source, rect, colours):
        """The rectangle [x, y, w, h] of a picture that leaves the program (source: clipboard,
        saved_png, or saved_svg, the picture embedded in the SVG) holds none of the colours of
        the frozen screen's pixels there, and is made of squares of one colour each (16 pixels a
        side from its corner): the redaction, not the picture, is what left."""
        import base64
        import re
        if source == "clipboard":
            picture = self._clipboard_picture()
        elif source == "saved_png":
            with open(self.saved[0], "rb") as f:
                picture = to_ppm(f.read(), "png", self.x.env)
        elif source == "saved_svg":
            with open(self.saved[1], encoding="utf-8") as f:
                found = re.search(r"data:image/png;base64,([A-Za-z0-9+/=]+)", f.read())
            if not found:
                fail("the SVG embeds no PNG picture")
            picture = to_ppm(base64.b64decode(found.group(1)), "png", self.x.env)
        else:
            fail(f"no picture called {source}")
        x0, y0, w, h = rect
        found_colours, mixed = [], []
        for top in range(y0, y0 + h, 16):
            for left in range(x0, x0 + w, 16):
                seen = {pixel(picture, x, y) for y in range(top, min(y0 + h, top + 16))
                        for x in range(left, min(x0 + w, left + 16))}
                found_colours += [c for c in colours if c in seen]
                if len(seen) > 1:
                    mixed.append(f"({left},{top}) holds {len(seen)} colours")
        say(f"{source}: {len(found_colours)} of the hidden colours found, {len(mixed)} squares not of one colour")
        if found_colours or mixed:
            fail(f"the {source} picture shows what was hidden: colours {sorted(set(found_colours))}; " + "; ".join(mixed[:3]))

    def check_only_overlay_mapped(self):
        """No window of the program other than the overlays of its starts was ever viewable."""
        ever = [w for w in self.watcher.of_class(self._program_class()) if w["ever"]]
        overlays = {overlay for _, overlay in self.instances} | {self.overlay}
        others = [w for w in ever if w["id"] not in overlays]
        if others:
            fail("windows of the program other than the overlay were mapped: " + "; ".join(
                f"{w['id']} {w['w']}x{w['h']}+{w['x']}+{w['y']}" for w in others))
        if not ever:
            fail("the overlay was never mapped")

    def check_one_session(self):
        """Every start of the scenario ran in the one session begun for it (under Wine: the one
        Wine server)."""
        if not self.program.session:
            fail("the scenario is not a session (\"session\": true)")
        self.program.require_session("the end of the session")

    def check_no_process_left(self):
        """No process of the program is left once it ended (a process still ending gets 10 s)."""
        # A process still ending is not one left behind: on a loaded machine Wine (8 and 10) takes
        # a moment to tear down the Windows process after the loader has reported the exit.
        deadline = time.monotonic() + 10
        left = self.program.leftover_processes()
        while left and time.monotonic() < deadline:
            time.sleep(0.1)
            left = self.program.leftover_processes()
        if left:
            fail("processes of the program are left: " + "; ".join(left))
