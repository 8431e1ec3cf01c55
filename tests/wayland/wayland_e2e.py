#!/usr/bin/env python3
"""The end-to-end scenarios against the native program on Wayland: the third runner of the
shared scenario table (tests/e2e/scenarios.json), plus the rows of this folder's scenarios.json
that only Wayland has (the portal's capture, the fullscreen toplevel, a scaled output). Each
scenario gets its own headless sway (wl_session.py); the pattern is a surface of wl_pattern, keys
go in with wtype, the pointer through wl_drive, the screen comes back through grim and the
clipboard through wl-paste. What the X11 runner learns from the X server's record of mapped
windows is read here from the program's own protocol log (WAYLAND_DEBUG=client): which surfaces
took a window's role and what size of picture each showed.

  wayland_e2e.py list
  wayland_e2e.py run --scenario NAME --exe-dir BIN --work DIR
  wayland_e2e.py no-display --exe-dir BIN   the program without a window system it can open
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "x11"))
import e2e  # noqa: E402  (the shared runner's verbs and checks)
import x11_e2e  # noqa: E402  (the native program's paths of drive C and typed command lines)
import wl_log  # noqa: E402
import wl_session  # noqa: E402

WAYLAND_TABLE = os.path.join(HERE, "scenarios.json")


class ProtocolLog:
    """One program instance's surfaces as its protocol log tells them: each surface that took a
    window's role (layer surface or toplevel), the size of the buffer it last committed, whether
    it is shown now and was ever, which surface has the keyboard and the keyboard's modifiers.
    Surface names carry the instance's prefix, as each client numbers its objects afresh."""

    def __init__(self, path, prefix=""):
        self.path = path
        self.prefix = prefix
        self.offset = 0
        self.buffers = {}   # buffer id -> (w, h)
        self.attached = {}  # surface id -> buffer id or None
        self.windows = {}   # surface id -> dict(role, w, h, mapped, ever)
        self.keyboard = None
        self.pointer = None  # the surface the pointer is over, as the program was told
        self.pointer_enters = 0
        self.modifiers = 0  # depressed, as the last modifiers event gave them
        self.keys_down = set()  # key codes pressed and not yet released, as the key events gave them
        self.partial = b""

    def update(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return
        self.offset += len(data)
        data = self.partial + data
        lines = data.split(b"\n")
        self.partial = lines.pop()
        for raw in lines:
            self._line(raw.decode(errors="replace"))

    def _line(self, line):
        message = wl_log.parse(line)
        if message is None:
            return
        interface, ident, args = message.interface, message.id, message.args
        if message.sent:
            request = message.name
            if interface == "wl_surface":
                ident = self.prefix + ident
            if interface == "wl_shm_pool" and request == "create_buffer":
                fields = [a.strip() for a in args.split(",")]
                buffer = fields[0].split("@")[1]
                self.buffers[buffer] = (int(fields[2]), int(fields[3]))
            elif interface == "zwlr_layer_shell_v1" and request == "get_layer_surface":
                surface = self.prefix + args.split(",")[1].strip().split("@")[1]
                self.windows[surface] = dict(id=surface, role="layer", w=0, h=0, mapped=False, ever=False)
            elif interface == "xdg_wm_base" and request == "get_xdg_surface":
                surface = self.prefix + args.split(",")[1].strip().split("@")[1]
                self.windows[surface] = dict(id=surface, role="toplevel", w=0, h=0, mapped=False, ever=False)
            elif interface == "wl_surface" and request == "attach":
                first = args.split(",")[0].strip()
                self.attached[ident] = first.split("@")[1] if "@" in first else None
            elif interface == "wl_surface" and request == "commit" and ident in self.windows:
                window = self.windows[ident]
                buffer = self.attached.get(ident)
                if buffer is not None and buffer in self.buffers:
                    window["w"], window["h"] = self.buffers[buffer]
                    window["mapped"] = window["ever"] = True
                elif ident in self.attached and buffer is None:
                    window["mapped"] = False
            elif interface == "wl_surface" and request == "destroy" and ident in self.windows:
                self.windows[ident]["mapped"] = False
                self.windows[ident]["destroyed"] = True
                # The number may come back for another surface.
                self.windows[f"{ident}-gone-{self.offset}"] = self.windows.pop(ident)
        else:
            event = message.name
            # A surface the program has destroyed meanwhile is logged as nil.
            surface = args.split(",")[1].strip() if "," in args else "nil"
            surface = self.prefix + surface.split("@")[1] if "@" in surface else None
            if interface == "wl_keyboard" and event == "enter":
                self.keyboard = surface
            elif interface == "wl_keyboard" and event == "leave":
                self.keyboard = None
            elif interface == "wl_keyboard" and event == "modifiers":
                self.modifiers = int(args.split(",")[1])
            elif interface == "wl_pointer" and event == "enter":
                self.pointer = surface
                self.pointer_enters += 1
            elif interface == "wl_pointer" and event == "leave":
                self.pointer = None
            elif interface == "wl_keyboard" and event == "key":
                fields = [a.strip() for a in args.split(",")]
                if fields[3] == "1":
                    self.keys_down.add(fields[2])
                else:
                    self.keys_down.discard(fields[2])

    def all(self):
        self.update()
        return [dict(w) for w in self.windows.values()]


class WaylandProgram(x11_e2e.NativeProgram):
    """The native quorvane on the scenario's sway, as the session's user. Each start writes its
    own log (its output and its protocol log, program-N.log), kept when the scenario fails.
    Its files and drive C live in the session's runtime folder, which only that user reads."""

    window_class = "quorvane"

    def __init__(self, options, workdir):
        super().__init__(options, workdir)
        self.session = None
        self.extra_env = {}
        self.instance_logs = []  # [proc, ProtocolLog] of each start, in order
        self._none = ProtocolLog(os.path.join(workdir, "no-program.log"))

    @property
    def protocol(self):
        """The log of the instance the steps act on (the latest start, or use_instance's)."""
        for proc, log in self.instance_logs:
            if proc is self.proc:
                return log
        return self._none

    def all_windows(self):
        return [w for _, log in self.instance_logs for w in log.all()]

    def log_paths(self):
        return [log.path for _, log in self.instance_logs]

    def attach(self, session):
        self.session = session
        for name in ("quorvane", "libQuorvaneDll.so", "quorvane-wayland.so"):
            shutil.copy2(os.path.join(os.path.dirname(self.exe), name), session.bin)

    def _run(self, argv, env):
        if argv[0] == self.exe:
            argv = [os.path.join(self.session.bin, "quorvane")] + list(argv[1:])
        number = len(self.instance_logs)
        self.log_path = os.path.join(self.workdir, f"program-{number}.log")
        with open(self.log_path, "wb") as log:
            self.proc = self.session.popen(argv, extra_env=dict(self.extra_env, WAYLAND_DEBUG="client"),
                                           stdout=log, stderr=log)
        self.instance_logs.append([self.proc, ProtocolLog(self.log_path, f"{number}:" if number else "")])

    def log_tail(self, size=1500):
        """The program's own lines, without the protocol log, of the instance acted on."""
        try:
            with open(self.protocol.path, "rb") as log:
                lines = log.read().decode(errors="replace").splitlines()
        except OSError:
            return ""
        return "\n".join(line for line in lines if not line.startswith("["))[-size:]

    def settings_path(self):
        """The usual file of the session's user, whose home is the session's runtime folder."""
        return os.path.join(self.session.runtime, ".config", "quorvane", "quorvane.conf")

    def settings_written(self, path):
        # Not through the session's give(), which follows links: a loop of them is one case.
        top = os.path.join(self.session.runtime, ".config")
        for root, dirs, files in os.walk(top):
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.chown(name, self.session.uid, self.session.gid, follow_symlinks=False)

    def run_capture(self, argv, env):
        done = self.session.run([os.path.join(self.session.bin, "quorvane")] + list(argv), timeout=60)
        return done.stdout.decode(errors="replace")

    def host_path(self, path):
        drive, _, rest = path.partition(":")
        if drive.upper() != "C" or not rest.startswith("\\"):
            e2e.fail(f"{path!r} is not a path of drive C")
        return os.path.join(self.session.runtime, "drive_c", *filter(None, rest.split("\\")))

    def install(self, folder):
        super().install(folder)
        self.session.give(os.path.join(self.session.runtime, "drive_c"))

    def leftover_processes(self):
        """Processes of this program in this scenario's session, but for the keeper that serves
        the picture after the end (a child named quorvane-keep), as on X11 quorvane-keeper."""
        return wl_session.program_processes(self.session.runtime, but_keeper=True)


class WlPattern:
    """Solid rectangles on the output (wl_pattern), as the X runners' qv_pattern."""

    def __init__(self, session, rects, cover=False):
        argv = [os.path.join(session.bin, "wl_pattern")] + (["--cover"] if cover else []) + \
            [f"{x},{y},{w},{h},{c}" for x, y, w, h, c in rects]
        self.proc = session.popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.lines = e2e.Lines(self.proc.stdout)
        self.lines.wait_for("READY", "the pattern surface to be shown")

    def unmap(self):
        self.proc.stdin.write("unmap\n")
        self.proc.stdin.flush()
        self.lines.wait_for("UNMAPPED", "the pattern surface to be unmapped")

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                e2e.stop_process(self.proc)


class WaylandScenario(e2e.Scenario):
    """The shared verbs on a Wayland desktop."""

    def run(self):
        shutil.rmtree(self.workdir, ignore_errors=True)
        os.makedirs(self.workdir)
        started = time.monotonic()
        self.started_wall = time.time()
        log = open(os.path.join(self.workdir, "session.log"), "wb")
        self.program = self.pattern = self.session = None
        self.watcher = None
        # Rows that look at the pointer keep it on the screen; elsewhere it hides at rest.
        self.pointer_shown = any(verb == "wait_cursor" for verb, *_ in self.row["steps"])
        try:
            self.program = WaylandProgram(self.options, self.workdir)
            self.program.extra_env = dict(self.row.get("env", {}))
            desktop = {"sway": wl_session.Sway, "gnome": wl_session.Gnome, "kde": wl_session.Kde}[self.row.get("desktop", "sway")]
            # On a busy machine a headless GNOME Shell now and then never answers the call that
            # opens mutter's remote-desktop session (the test's input), before the program is
            # started at all: that desktop is taken down and a fresh one started, once.
            for attempt in (1, 2):
                try:
                    self.session = desktop(self.width, self.height, self.options.helpers,
                                           scale=self.row.get("scale", 1),
                                           portal=self.row.get("portal", False), log=log,
                                           hide_pointer=not self.pointer_shown,
                                           monitors=self.row.get("monitors", []),
                                           transform=self.row.get("transform", "normal"),
                                           scales=self.row.get("scales", []),
                                           positions=self.row.get("positions", []))
                    break
                except wl_session.SessionError as error:
                    if attempt == 1 and desktop is wl_session.Gnome and "remote-desktop session" in str(error):
                        e2e.say(f"the desktop did not come up ({error}): a fresh GNOME Shell once more")
                        continue
                    e2e.fail(str(error))
            self.program.attach(self.session)
            # Where no output lies the layout has no pixels: pictures of it are black there.
            monitors = self.row.get("monitors", [])
            if monitors:
                want = bytearray(self.want)
                for y in range(self.height):
                    for x in range(self.width):
                        if not any(mx <= x < mx + mw and my <= y < my + mh for mx, my, mw, mh in monitors):
                            want[(y * self.width + x) * 3:(y * self.width + x) * 3 + 3] = b"\0\0\0"
                self.want = bytes(want)
            self.pointer_at = (self.width - 1, self.height - 1)
            # The shared steps hand this environment on; the program takes the session's own.
            self.x = types.SimpleNamespace(env=dict(os.environ))
            say = e2e.say
            say(f"{self.row['name']}: {self.row.get('desktop', 'sway')} {self.session.env['WAYLAND_DISPLAY']}, "
                f"output {self.width}x{self.height}")
            for verb, *arguments in self.row["steps"]:
                say(f"[{time.monotonic() - started:5.1f}s] {verb} {' '.join(map(json.dumps, arguments))}")
                getattr(self, "step_" + verb)(*arguments)
            for check in self.row["expect"]:
                say(f"[{time.monotonic() - started:5.1f}s] check {check}")
                getattr(self, "check_" + check)()
        except (e2e.Failure, wl_session.SessionError) as failure:
            self._report(failure)
            return False
        finally:
            for part in (self.pattern, self.program, self.session):
                if part is not None:
                    part.close()
            log.close()
        # The protocol logs are for finding a fault: a passing scenario leaves none.
        for path in self.program.log_paths():
            try:
                os.remove(path)
            except OSError:
                pass
        e2e.say(f"{self.row['name']}: passed in {time.monotonic() - started:.1f}s")
        return True

    def _report(self, failure):
        self.watcher = None
        super()._report(failure)
        if self.program is not None:
            e2e.say("surfaces seen: " + "; ".join(
                f"{w['id']} {w['role']} {w['w']}x{w['h']}{' mapped' if w['mapped'] else ''}"
                f"{' ever-mapped' if w['ever'] else ''}" for w in self.program.all_windows()))
            for path in self.program.log_paths():
                e2e.say(f"protocol log kept: {path}")

    def _screen(self):
        try:
            self.last_screen = self.session.screen()
        except wl_session.SessionError as error:
            e2e.fail(str(error))
        return self.last_screen

    def step_expect_screen_pattern(self):
        if not self.pointer_shown:
            return super().step_expect_screen_pattern()
        # Where the pointer is drawn, the pattern is taken as seen: the pointer's own pixels are
        # checked by wait_cursor.
        problem = []

        def probe():
            width, height, pixels = self._screen()
            pixels = bytearray(pixels)
            px, py = self.pointer_at
            left, right = max(0, px - self.POINTER_EXTENT), min(width, px + self.POINTER_EXTENT)
            for y in range(max(0, py - self.POINTER_EXTENT), min(height, py + self.POINTER_EXTENT)):
                pixels[(y * width + left) * 3:(y * width + right) * 3] = \
                    self.want[(y * width + left) * 3:(y * width + right) * 3]
            problem[:] = [e2e.difference((width, height, bytes(pixels)), self.width, self.height, self.want)]
            return problem[0] is None
        try:
            e2e.poll("the screen to show the pattern", probe)
        except e2e.Failure as failure:
            e2e.fail(f"{failure}: {problem[0]}")

    def _pointer_screen(self):
        """The screen as it is, pointer included."""
        try:
            return self.session.screen()
        except wl_session.SessionError as error:
            e2e.fail(str(error))

    def _overlays(self):
        return [w for w in self.program.all_windows() if w["ever"]]

    # Steps.

    def _starting(self):
        # No X window watcher here to count maps before the start: each start has a protocol log
        # of its own, in which only its own surfaces appear.
        pass

    def _started(self, argv=()):
        # No X window watcher here: the overlay is found through the compositor's protocol log.
        self.instances.append([self.program.proc, None])
        self.overlay = None

    def step_show_pattern(self):
        self.pattern = WlPattern(self.session, self.rects)
        # GNOME Shell may show its overview as the first window comes.
        self.session.settle()
        self.step_expect_screen_pattern()

    def step_wait_overlay(self):
        """Ready: a surface of the program with a window's role shows a picture of the output's
        size, and the screen still shows the pattern. On several outputs (a row's monitors) the
        overlay is a surface on each, of that output's size; the first is the window's own."""
        monitors = self.row.get("monitors", [])
        sizes = sorted([w, h] for _, _, w, h in monitors) if monitors else [[self.width, self.height]]

        def probe():
            self._require_running("its overlay appeared")
            shown = [w for w in self.program.protocol.all() if w["mapped"] and w["w"] > 0]
            if not monitors:
                return [next((w["id"] for w in shown if [w["w"], w["h"]] == sizes[0]), None)] \
                    if any([w["w"], w["h"]] == sizes[0] for w in shown) else None
            if sorted([w["w"], w["h"]] for w in shown) == sizes:
                return [w["id"] for w in shown]
            return None
        shown = e2e.poll("the overlay's surfaces with the outputs' sizes", probe, e2e.START_TIMEOUT)
        self.overlay, self.overlay_views = shown[0], set(shown)
        if self.instances:
            self.instances[-1][1] = self.overlay
        if sum(proc.poll() is None for proc, _ in self.instances) > 1 and \
                not isinstance(self.session, wl_session.Gnome) and \
                any(w["id"] == self.overlay and w["role"] == "toplevel" for w in self.program.protocol.all()):
            self._fullscreen_again()
        if not self.reopened:
            self.step_expect_screen_pattern()

    def _fullscreen_again(self):
        """sway 1.10 shows a toplevel that maps fullscreen while another one is fullscreen on the
        workspace behind that other one, which also keeps the pointer, though its tree has the
        new one fullscreen and focused, with the keyboard. A person would toggle fullscreen
        there; the harness does it through sway's IPC, which brings the new one to the front."""
        for command in ("fullscreen disable", "fullscreen enable"):
            try:
                self.session.swaymsg(command)
            except wl_session.SessionError as error:
                e2e.fail(f"swaymsg {command}: {error}")

    def step_expect_role(self, role):
        """The overlay's surface took this role (layer or toplevel), as the protocol log shows."""
        got = [w["role"] for w in self.program.protocol.all() if w["id"] == self.overlay]
        if got != [role]:
            e2e.fail(f"the overlay's surface took the role {got}, want {role}")

    def step_cover_and_uncover(self):
        cover = WlPattern(self.session, [(0, 0, self.width, self.height, "808080")], cover=True)
        cover.unmap()
        cover.close()

    def step_cover_part(self, x, y, w, h):
        """Another program's surface comes up over part of the overlay with the keyboard, and
        goes away again. An overlay that is a layer surface keeps the keyboard to itself (sway
        gives it to the oldest such surface), so only a toplevel overlay loses it."""
        cover = WlPattern(self.session, [(x, y, w, h, "808080")], cover=True)
        try:
            if any(w["id"] == self.overlay and w["role"] == "toplevel" for w in self.program.protocol.all()):
                e2e.poll("the overlay to lose the keyboard", lambda: (
                    self.program.protocol.update(), self.program.protocol.keyboard != self.overlay)[1])
            cover.unmap()
        finally:
            cover.close()

    def step_expect_running(self):
        self._require_running("this check")
        if not any(w["id"] == self.overlay and w["mapped"] for w in self.program.protocol.all()):
            e2e.fail("the overlay surface is no longer shown")

    def step_focus_overlay(self):
        """The overlay takes the keyboard itself (a layer surface with the keyboard to itself, or
        the fullscreen toplevel the compositor focuses): wait until the compositor gave it."""
        def focused():
            self.program.protocol.update()
            return self.program.protocol.keyboard == self.overlay
        e2e.poll("the overlay to have the keyboard", focused)

    def step_key(self, keys):
        self._require_running(f"the keys {keys}")
        try:
            self.session.key(keys)
        except wl_session.SessionError as error:
            e2e.fail(str(error))

    def step_type(self, text):
        self._require_running(f"typing {text!r}")
        try:
            self.session.type(text)
        except wl_session.SessionError as error:
            e2e.fail(str(error))

    def step_key_presses(self, keys, count):
        for _ in range(count):
            self.step_key(keys)

    def step_close_request(self):
        """The compositor's close request: only a toplevel has one (the row runs the program with
        QV_WAYLAND_SURFACE=toplevel)."""
        self._require_running("the close request")
        try:
            self.session.close_request("quorvane")
        except wl_session.SessionError as error:
            e2e.fail(str(error))

    def _pointer(self, *commands):
        for command in commands:
            if command.startswith("move "):
                self.pointer_at = tuple(int(v) for v in command.split()[1:3])
        try:
            self.session.pointer(*commands)
        except wl_session.SessionError as error:
            e2e.fail(str(error))

    def _point_at_overlay(self, x, y):
        """The pointer to (x, y), and the press only once the program was told that the pointer
        is over its overlay: a compositor may give a surface that just took a window's role the
        pointer only at a later motion (sway 1.10 with a fullscreen toplevel), and a press before
        that would go to no surface, with the whole drag after it. (A pointer that hides at rest
        leaves the surface again as it hides: an enter since the move is enough.)"""
        protocol = self.program.protocol
        protocol.update()
        before = protocol.pointer_enters
        self._pointer(f"move {x} {y}")

        def entered():
            protocol.update()
            shown = {w["id"] for w in protocol.all() if w["mapped"]}
            if protocol.pointer in shown or protocol.pointer_enters > before:
                return True
            self._pointer(f"move {x + 1} {y}", f"move {x} {y}")
            return False
        e2e.poll("the pointer to be over the overlay", entered)

    def step_drag(self, points):
        self._require_running("the drag")
        self._point_at_overlay(*points[0])
        moves = [f"move {x} {y}" for x, y in points]
        self._pointer("down", *moves[1:], "up")
        self._park_pointer()

    def step_mouse_down(self, x, y):
        self._require_running("the press")
        self._point_at_overlay(x, y)
        self._pointer("down")

    def step_mouse_up(self):
        self._require_running("the release")
        self._pointer("up")
        self._park_pointer()

    def _park_pointer(self):
        """A pointer that stays on the screen goes back to its corner once the button is up, out
        of the way of the strokes that are looked at next. One that hides at rest goes there too,
        and is waited for until hidden: sway stops its hiding timer while a button is held and
        starts it again only at the next motion, so after a release it would stay drawn."""
        self._pointer(f"move {self.width - 1} {self.height - 1}")
        if self.pointer_shown:
            return
        # Away from the strokes, in the corner the pattern leaves bare: waited for until hidden.
        def hidden():
            width, height, pixels = self._screen()
            for y in range(height - 8, height):
                row = (y * width + width - 8) * 3
                if pixels[row:row + 24] != self.want[row:row + 24]:
                    return False
            return True
        e2e.poll("the pointer to hide in its corner", hidden)

    # A held button keeps the pointer shown, and a headless output draws it into its own
    # picture: right of and below its hot spot, this much of the screen is the pointer's.
    POINTER_EXTENT = 40

    def step_move_through(self, colour, points):
        for (px, py), (x, y) in zip(points, points[1:]):
            self._pointer(f"move {x} {y}")
            length = max(1.0, ((x - px) ** 2 + (y - py) ** 2) ** 0.5)
            # Two pixels back from the end, as the X runners look, or where the segment leaves
            # the pointer's picture when it comes from the right or from below.
            back = 2
            while back < length - 1:
                bx, by = round(x - back * (x - px) / length), round(y - back * (y - py) / length)
                # On a turned output the compositor draws the pointer a pixel or two up and left.
                if not (x - 3 <= bx < x + self.POINTER_EXTENT and y - 3 <= by < y + self.POINTER_EXTENT):
                    break
                back += 1
            bx, by = round(x - back * (x - px) / length), round(y - back * (y - py) / length)
            self._poll_screen(f"the stroke to reach ({x},{y})", lambda screen: [] if any(
                e2e.pixel(screen, bx + dx, by + dy) == colour for dx in (-1, 0, 1) for dy in (-1, 0, 1))
                else [f"no {colour} near ({bx},{by})"])

    def step_click(self, x, y):
        self._require_running("the click")
        self._pointer(f"move {x} {y}", "down", "up")
        self._park_pointer()

    def step_expect_clipboard_pattern(self):
        formats = {"image/bmp": "bmp", "image/png": "png"}

        def offered():
            return [t for t in formats if t in self.session.clipboard_types()]
        chosen = e2e.poll("the clipboard to offer image/bmp or image/png", offered)[0]
        try:
            data = self.session.clipboard(chosen)
        except wl_session.SessionError as error:
            e2e.fail(str(error))
        problem = e2e.difference(e2e.to_ppm(data, formats[chosen], os.environ), self.width, self.height, self.want)
        if problem:
            e2e.fail(f"the clipboard's {chosen} picture is not the pattern: {problem}")

    def _clipboard_picture(self):
        formats = {"image/bmp": "bmp", "image/png": "png"}

        def got():
            offered = [t for t in formats if t in self.session.clipboard_types()]
            if not offered:
                return None
            try:
                data = self.session.clipboard(offered[0])
            except wl_session.SessionError:
                return None
            return e2e.to_ppm(data, formats[offered[0]], os.environ) if data else None
        return e2e.poll("the clipboard to hold a picture", got)

    def step_expect_clipboard_snapshot(self, name):
        """The clipboard's picture is the snapshot, pixel for pixel (read through wl-paste, while
        the program runs or after its end)."""
        width, height, want = self._snapshot(name)
        formats = {"image/bmp": "bmp", "image/png": "png"}
        problem = []

        def same():
            offered = [t for t in formats if t in self.session.clipboard_types()]
            if not offered:
                problem[:] = ["the clipboard offers neither image/bmp nor image/png"]
                return False
            try:
                data = self.session.clipboard(offered[0])
            except wl_session.SessionError as error:
                problem[:] = [str(error)]
                return False
            problem[:] = [e2e.difference(e2e.to_ppm(data, formats[offered[0]], os.environ), width, height, want)
                          if data else "empty"]
            return problem[0] is None
        try:
            e2e.poll(f"the clipboard to hold snapshot {name}", same)
        except e2e.Failure as failure:
            e2e.fail(f"{failure}: {problem[0]}")

    def step_drag_holding(self, key, points):
        """A drag with keys held from before the press to after the release (modifiers and other
        keys joined by +: "ctrl+shift", "Tab"): wtype holds them on a virtual keyboard for a
        while, and the drag goes in once the overlay's keyboard has them (the program's protocol
        log shows the modifiers event, and the key event of a key that is no modifier)."""
        self._require_running("the drag")
        names = {"shift": "shift", "ctrl": "ctrl", "control": "ctrl", "alt": "alt"}
        parts = key.split("+")
        modifiers = [names[p.lower()] for p in parts if p.lower() in names]
        keys = [p for p in parts if p.lower() not in names]
        argv = [e2e.need_tool("wtype")]
        for modifier in modifiers:
            argv += ["-M", modifier]
        for other in keys:
            argv += ["-P", other]
        argv += ["-s", "4000"]
        for other in reversed(keys):
            argv += ["-p", other]
        for modifier in reversed(modifiers):
            argv += ["-m", modifier]
        # GNOME Shell has no virtual keyboard for wtype: its remote-desktop keyboard holds them.
        gnome = hasattr(self.session, "hold")
        if gnome:
            self.session.hold(parts, True)
            held = None
        else:
            held = self.session.popen(argv)
        protocol = self.program.protocol

        def holding():
            protocol.update()
            return (not modifiers or protocol.modifiers != 0) and (not keys or len(protocol.keys_down) >= len(keys))
        try:
            e2e.poll(f"the overlay to see {key} held", holding)
            moves = [f"move {x} {y}" for x, y in points]
            self._pointer(moves[0], "down", *moves[1:], "up")
            if not holding():
                e2e.fail(f"{key} was let go before the drag ended")
        finally:
            if gnome:
                self.session.hold(parts, False)
            else:
                try:
                    held.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    e2e.stop_process(held)
        self._park_pointer()

    def step_set_clipboard_text(self, text):
        # wl-copy serves the selection from a child of its own until another program takes it.
        self.session.detach([e2e.need_tool("wl-copy"), text])
        e2e.poll("the clipboard to hold the text", lambda: self.session.run(
            [e2e.need_tool("wl-paste"), "--no-newline"], check=False).stdout == text.encode())

    def step_expect_clipboard_text(self, text):
        done = self.session.run([e2e.need_tool("wl-paste"), "--no-newline"], check=False)
        if done.stdout != text.encode():
            e2e.fail(f"the clipboard holds {done.stdout[:40]!r}, want {text!r}")

    def step_make_cursor(self, path, colour, size):
        super().step_make_cursor(path, colour, size)
        self.session.give(os.path.join(self.session.runtime, "drive_c"))

    def step_write_file(self, path, text):
        super().step_write_file(path, text)
        self.session.give(os.path.join(self.session.runtime, "drive_c"))

    def step_wait_cursor(self, kind, size=None, colour=None):
        """The pointer over the overlay as the compositor draws it: the cursor file's square
        (its colour around the hot spot, its size), or the theme's arrow (black and white at the
        hot spot's lower right, nothing of the file's colour)."""
        cx, cy = self.width // 2, self.height // 2
        self._pointer(f"move {cx + 1} {cy}", f"move {cx} {cy}")
        seen = []

        def probe():
            self._require_running("the pointer was checked")
            screen = self._pointer_screen()
            if kind == "file":
                half = size // 2
                inside = [e2e.pixel(screen, cx + dx, cy + dy) for dx in (-half + 2, 0, half - 3)
                          for dy in (-half + 2, 0, half - 3)]
                outside = [e2e.pixel(screen, cx + dx, cy + dy) for dx, dy in
                           ((-half - 2, 0), (half + 2, 0), (0, -half - 2), (0, half + 2))]
                seen[:] = [f"inside {inside}, outside {outside}"]
                return all(p == colour for p in inside) and not any(p == colour for p in outside)
            area = {e2e.pixel(screen, cx + dx, cy + dy) for dx in range(0, 12) for dy in range(0, 16)}
            seen[:] = [f"colours at the pointer {sorted(area)[:8]}"]
            return "000000" in area and "ffffff" in area
        try:
            e2e.poll(f"the pointer to be {kind}", probe)
        except e2e.Failure as failure:
            e2e.fail(f"{failure}: {seen[0] if seen else 'no picture'}")

    # Clipboard neighbours that misbehave (wl_hostile), and the keeper after the end.

    def _hostile(self, argv, ready, timeout=wl_session.START_TIMEOUT):
        helper = os.path.join(self.session.bin, "wl_hostile")
        if not os.path.exists(helper):
            shutil.copy2(os.path.join(self.options.helpers, "wl_hostile"), helper)
        proc = self.session.popen([helper] + argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            wl_session.Lines(proc).wait_for(ready, f"wl_hostile {' '.join(argv)} to say {ready}", timeout)
        except wl_session.SessionError as error:
            e2e.fail(str(error))
        self.hostiles = getattr(self, "hostiles", []) + [proc]
        return proc

    def step_hostile_stall(self, count):
        """A neighbour asks for the picture `count` times on one pipe that it never reads."""
        self._hostile(["stall", str(count)], f"ASKED {count}", timeout=120)

    def step_hostile_take(self, rate):
        """A neighbour that takes the clipboard `rate` times a second, until hostile_end."""
        self._hostile(["take", str(rate)], "TAKING")

    def step_hostile_end(self):
        """Every neighbour of hostile_stall and hostile_take goes away."""
        for proc in getattr(self, "hostiles", []):
            if proc.poll() is None:
                proc.stdin.close()
                try:
                    proc.wait(timeout=e2e.STEP_TIMEOUT)
                except subprocess.TimeoutExpired:
                    e2e.fail("a hostile neighbour did not end at the end of its input")
        self.hostiles = []

    def step_print_program_resources(self):
        """The program's open descriptors and resident memory now: a figure, not a check."""
        self._require_running("its resources were read")
        pid = self.program.proc.pid
        # The session's process is setpriv's, which became the program (exec).
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        with open(f"/proc/{pid}/status") as f:
            rss = next(line.split()[1] for line in f if line.startswith("VmRSS:"))
        e2e.say(f"program resources: {fds} descriptors open, resident {rss} kB")

    def _keepers(self):
        marker = f"XDG_RUNTIME_DIR={self.session.runtime}".encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() != "quorvane-keep":
                        continue
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if marker in f.read().split(b"\0"):
                        found.append(pid)
            except OSError:
                continue
        return found

    def step_wait_keeper(self):
        """The program's keeper serves the picture after the end."""
        e2e.poll("the keeper to serve the clipboard", self._keepers)

    def step_wait_keeper_gone(self):
        """No keeper is left: another program took the clipboard, and what the keeper was still
        writing is done or past its deadline (5 s without progress)."""
        started = time.monotonic()
        e2e.poll("the keeper to end once another program took the clipboard", lambda: not self._keepers())
        e2e.say(f"keeper gone {time.monotonic() - started:.1f}s after the step began")

    # Checks.

    def check_no_portal_file(self):
        """The picture file the portal wrote for the program's request is gone (the session's
        portal_files: wlr's portal writes /tmp/out.png, GNOME's ~/Screenshot.png)."""
        left = []
        for path in [p for pattern in self.session.portal_files() for p in glob.glob(pattern)]:
            try:
                st = os.stat(path)
            except OSError:
                continue
            if st.st_uid == self.session.uid and st.st_mtime >= self.started_wall - 1:
                left.append(path)
        if left:
            e2e.fail(f"the portal's picture files are still there: {left}")

    def _windows_shown(self):
        return self._overlays()

    def check_only_overlay_mapped(self):
        ever = self._overlays()
        overlays = {overlay for _, overlay in self.instances} | {self.overlay} | getattr(self, "overlay_views", set())
        others = [w for w in ever if w["id"] not in overlays]
        if others:
            e2e.fail("surfaces of the program other than the overlay were shown: " + "; ".join(
                f"{w['id']} {w['role']} {w['w']}x{w['h']}" for w in others))
        if not ever:
            e2e.fail("the overlay was never shown")


# The program's start without a window system it can open: one line on standard error and
# status 1, at once. (environment, words the line must hold)
NO_DISPLAY_CASES = [
    ({"WAYLAND_DISPLAY": "qv-no-such-display"}, ['Wayland display "qv-no-such-display"']),
    ({"WAYLAND_DISPLAY": "qv-no-such-display", "DISPLAY": ":0.bogus-display-name"},
     ['Wayland display "qv-no-such-display"', 'display ":0.bogus-display-name"']),
    ({"QV_BACKEND": "wayland", "DISPLAY": ":0.bogus-display-name"}, ["Wayland display"]),
    ({"QV_BACKEND": "x11", "WAYLAND_DISPLAY": "qv-no-such-display", "DISPLAY": ":0.bogus-display-name"},
     ['cannot open display ":0.bogus-display-name"']),
    ({"QV_BACKEND": "mir"}, ['QV_BACKEND is "mir"']),
]


# The Wayland backend is a module beside the program's own file: found through a link to the
# program, and missed where the program was copied without it.
MODULE_CASES = [
    ("linked", {"QV_BACKEND": "wayland", "WAYLAND_DISPLAY": "qv-no-such-display"},
     ['cannot open the Wayland display "qv-no-such-display"']),
    ("alone", {"QV_BACKEND": "wayland"}, ["cannot load the Wayland backend", "quorvane-wayland.so"]),
    ("alone", {"WAYLAND_DISPLAY": "qv-no-such-display", "DISPLAY": ":0.bogus-display-name"},
     ["cannot load the Wayland backend", 'display ":0.bogus-display-name"']),
]


def no_display(exe_dir):
    exe = os.path.join(os.path.abspath(exe_dir), "quorvane")
    with tempfile.TemporaryDirectory(prefix="qv-no-display-") as scratch:
        programs = {None: exe, "linked": os.path.join(scratch, "linked", "quorvane"),
                    "alone": os.path.join(scratch, "alone", "quorvane")}
        os.makedirs(os.path.dirname(programs["linked"]))
        os.symlink(exe, programs["linked"])
        os.makedirs(os.path.dirname(programs["alone"]))
        for name in ("quorvane", "libQuorvaneDll.so"):
            shutil.copy2(os.path.join(os.path.dirname(exe), name), os.path.dirname(programs["alone"]))
        failed = 0
        for where, extra, words in [(None, e, w) for e, w in NO_DISPLAY_CASES] + MODULE_CASES:
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": "/nonexistent-qv", **extra}
            done = subprocess.run([programs[where]], env=env, capture_output=True, timeout=30)
            lines = done.stderr.decode(errors="replace").splitlines()
            ok = done.returncode == 1 and len(lines) == 1 and all(w in lines[0] for w in words)
            e2e.say(f"{'ok' if ok else 'FAILED'}: {where or 'built'} {extra}: status {done.returncode}, "
                    f"standard error {lines!r}")
            failed += 0 if ok else 1
    return 1 if failed else 0


def own_difference(name, desktop="sway"):
    with open(WAYLAND_TABLE) as f:
        table = json.load(f)
    return table.get("differences" if desktop == "sway" else f"{desktop}_differences", {}).get(name, {})


def own_rows():
    with open(WAYLAND_TABLE) as f:
        return list(e2e.expand_cases(json.load(f)["scenarios"]))


def tables():
    with open(e2e.TABLE) as f:
        shared = json.load(f)
    with open(WAYLAND_TABLE) as f:
        own = json.load(f)
    rows = []
    for row in e2e.expand_cases(shared["scenarios"]):
        # Rows that name their runners and not this one are left out (those of the Wine session).
        if "wayland" not in row.get("runners", ["wayland"]):
            continue
        # A shared row that Wayland runs otherwise: its changes, and why, are in our table.
        change = own.get("differences", {}).get(row["name"])
        if change is not None:
            row = dict(row, **change.get("row", {}))
        rows.append(row)
    return shared, rows + list(e2e.expand_cases(own["scenarios"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["run", "list", "no-display"])
    parser.add_argument("--scenario")
    parser.add_argument("--exe-dir", default="")
    parser.add_argument("--work", default="/tmp/quorvane-wayland-e2e")
    parser.add_argument("--desktop", choices=["sway", "gnome", "kde"], help="run the row on this desktop")
    options = parser.parse_args()
    shared, rows = tables()
    if options.command == "list":
        # On GNOME Shell and KWin the shared rows run: this table's own rows are of sway's layouts
        # and protocols, or name their desktop themselves.
        if options.desktop in ("gnome", "kde"):
            own_names = {row["name"] for row in own_rows()}
            rows = [row for row in rows if row["name"] not in own_names]
        print("\n".join(row["name"] for row in rows))
        return 0
    if options.command == "no-display":
        return no_display(options.exe_dir)
    matching = [row for row in rows if row["name"] == options.scenario]
    if not matching:
        e2e.say(f"FAILED: no scenario named {options.scenario!r}")
        return 1
    if options.desktop:
        matching[0] = dict(matching[0], desktop=options.desktop)
    e2e.RUNNERS["wayland"] = WaylandProgram
    run_options = types.SimpleNamespace(runner="wayland", exe_dir=options.exe_dir,
                                        helpers=os.path.abspath(options.exe_dir),
                                        work=os.path.abspath(options.work), prefix=None)
    # A row marked as a known failure runs all the same, so that the mark goes as soon as the
    # difference does.
    known = own_difference(matching[0]["name"], options.desktop or "sway").get("known")
    try:
        passed = WaylandScenario(shared, matching[0], run_options).run()
    except e2e.Failure as failure:
        e2e.say(f"FAILED: {failure}")
        passed = False
    if known:
        if passed:
            e2e.say(f"FAILED: passed, though marked as a known difference ({known}): remove the mark")
            return 1
        e2e.say(f"KNOWN DIFFERENCE, failure expected: {known}")
        return 0
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
