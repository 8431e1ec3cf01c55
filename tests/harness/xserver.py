"""A fresh Xvfb on the first free display number of the range (QV_E2E_DISPLAYS)."""
import os
import socket
import subprocess
import time

from harness.common import Failure, fail, need_tool, poll, run_tool, stop_process, test_environ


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
    """A fresh X server on the first free display number of the range. Numbers that another
    server holds are passed over; when two scenarios race for one number, the server itself
    refuses the second, which moves on to the next number. When every number is taken, it waits
    for one to come free.

    `monitors`, [x, y, w, h] rectangles of the root with the primary one first, makes the root a
    desktop of that many monitors. `server` is "xvfb" (RandR monitors on Xvfb's one output,
    which its Xinerama reports too, but not the outputs and CRTCs that Wine counts), "dummy"
    (Xorg with its dummy video driver, whose outputs are as real to every client as a graphics
    card's, without one) or "xephyr" (Xephyr in a window of an Xvfb of its own, one X screen per
    monitor joined into one root by Xinerama: side by side from 0,0, and RandR knows only the
    first)."""

    SERVERS = {"xvfb": "Xvfb", "dummy": "Xorg", "xephyr": "Xephyr"}

    def __init__(self, width, height, log, timeout=180, monitors=None, server="xvfb"):
        if server not in self.SERVERS:
            fail(f"no X server {server!r}: one of {', '.join(self.SERVERS)}")
        program = need_tool(self.SERVERS[server])
        self.width, self.height = width, height
        self.proc = self.host = None
        env = None
        if server == "xephyr":
            if not monitors:
                fail("an Xephyr server is there for its monitors: the row names none")
            self.host = XServer(width, height, log, timeout)
            env = self.host.env
        numbers = display_range()
        deadline = time.monotonic() + timeout
        try:
            while True:
                for number in numbers:
                    if display_taken(number):
                        continue
                    argv = {"xvfb": self._xvfb_argv, "dummy": self._dummy_argv,
                            "xephyr": self._xephyr_argv}[server](program, number, log, monitors)
                    if self._start(argv, number, log, env):
                        if monitors:
                            {"xvfb": self._set_monitors, "dummy": self._set_outputs,
                             "xephyr": self._await_xinerama}[server](monitors)
                        return
                if time.monotonic() >= deadline:
                    fail(f"no X display number from {numbers.start} to {numbers.stop - 1} came free "
                         f"within {timeout}s")
                time.sleep(0.5)
        except BaseException:
            self.close()
            raise

    def _xvfb_argv(self, xvfb, number, log, monitors):
        return [xvfb, f":{number}", "-screen", "0", f"{self.width}x{self.height}x24", "-nolisten", "tcp",
                "-br", "-noreset"]

    def _dummy_argv(self, xorg, number, log, monitors):
        """Xorg on a configuration of its own, beside the log: the dummy driver with room for
        the root, no input devices of the machine (only the server's own virtual ones, which
        XTEST drives) and none of the system's configuration snippets. It takes no VT of its own
        and switches none; it needs no root."""
        folder = os.path.dirname(os.path.abspath(log.name))
        config = os.path.join(folder, f"xorg-dummy-{number}.conf")
        video_kb = max(65536, self.width * self.height * 4 // 1024 + 4096)
        with open(config, "w") as f:
            f.write(f"""Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "AutoBindGPU" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam {video_kb}
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual {self.width} {self.height}
  EndSubSection
EndSection
""")
        empty = os.path.join(folder, "xorg.conf.d")
        os.makedirs(empty, exist_ok=True)
        return [xorg, f":{number}", "-config", config, "-configdir", empty, "-logfile",
                os.path.join(folder, f"xorg-{number}.log"), "-nolisten", "tcp", "-br", "-noreset",
                "-keeptty", "-novtswitch", "-sharevts"]

    def _xephyr_argv(self, xephyr, number, log, monitors):
        left = 0
        for x, y, w, h in monitors:
            if (x, y) != (left, 0):
                fail(f"Xephyr puts its screens side by side from 0,0: a monitor at {x},{y} cannot be one")
            left += w
        if (left, max(h for _, _, _, h in monitors)) != (self.width, self.height):
            fail(f"Xephyr's screens make a root of {left}x{max(h for *_, h in monitors)}, the row's is "
                 f"{self.width}x{self.height}")
        screens = [arg for _, _, w, h in monitors for arg in ("-screen", f"{w}x{h}")]
        return [xephyr, f":{number}"] + screens + ["+xinerama", "-nolisten", "tcp", "-br", "-noreset"]

    def _start(self, argv, number, log, env=None, timeout=30):
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env)
        # Ours once the lock names this process (the server locks the number before it
        # listens), ready once its socket takes connections.
        deadline = time.monotonic() + timeout
        while proc.poll() is None and time.monotonic() < deadline:
            if lock_holder(number) == proc.pid and accepts_connections(number):
                self.proc = proc
                self.display = f":{number}"
                self.env = test_environ(DISPLAY=self.display)
                return True
            time.sleep(0.02)
        stop_process(proc)
        return False

    def _set_outputs(self, monitors):
        """One output of the dummy driver per monitor, each with a mode of the monitor's size
        (any size will do: the driver shows nothing, so the timings need only be valid), at the
        monitor's place; the root gets the scenario's size."""
        xrandr = need_tool("xrandr")
        text = run_tool([xrandr], self.env).stdout.decode(errors="replace")
        outputs = [line.split()[0] for line in text.splitlines()
                   if line.split()[1:2] in (["connected"], ["disconnected"])]
        if len(outputs) < len(monitors):
            fail(f"the dummy driver has {len(outputs)} outputs, the row wants {len(monitors)} monitors")
        layout = [xrandr, "--fb", f"{self.width}x{self.height}"]
        for index, (x, y, w, h) in enumerate(monitors):
            mode = f"qv{w}x{h}"
            if f" {mode} " not in run_tool([xrandr], self.env).stdout.decode(errors="replace"):
                clock = f"{(w + 3) * (h + 3) * 60 / 1e6:.2f}"
                run_tool([xrandr, "--newmode", mode, clock, str(w), str(w + 1), str(w + 2), str(w + 3),
                          str(h), str(h + 1), str(h + 2), str(h + 3)], self.env)
            run_tool([xrandr, "--addmode", outputs[index], mode], self.env)
            layout += ["--output", outputs[index], "--mode", mode, "--pos", f"{x}x{y}"]
            layout += ["--primary"] if index == 0 else []
        run_tool(layout, self.env)
        self._await_monitors(monitors)

    def _listed_monitors(self):
        """The monitors xrandr lists: (x, y, w, h, primary), and the outputs of automatic ones
        (those the server made for an output that no monitor claims)."""
        text = run_tool([need_tool("xrandr"), "--listmonitors"], self.env).stdout.decode(errors="replace")
        found, automatic = [], []
        # " 0: +*screen 3840/1016x1080/286+0+0  screen": flags and name, geometry, outputs.
        for fields in (line.split()[1:] for line in text.splitlines()[1:] if line.strip()):
            flags = fields[0][:len(fields[0]) - len(fields[0].lstrip("+*"))]
            size, x, y = fields[1].split("+")
            w, h = (int(part.split("/")[0]) for part in size.split("x"))
            found.append((int(x), int(y), w, h, "*" in flags))
            if "+" in flags:
                automatic += fields[2:]
        return found, automatic

    def _await_monitors(self, monitors):
        wanted = sorted((x, y, w, h, index == 0) for index, (x, y, w, h) in enumerate(monitors))
        seen = []

        def ready():
            seen[:] = sorted(self._listed_monitors()[0])
            return seen == wanted
        try:
            poll("the X server to list the monitors", ready)
        except Failure:
            fail(f"the X server lists the monitors (x, y, w, h, primary) {seen}, want {wanted}")

    def _set_monitors(self, monitors):
        """Xvfb has one output, "screen", which is one monitor of the root's size as long as no
        monitor claims it: the primary monitor takes it, the others take no output. Each is
        given by its geometry in pixels and millimetres (at 96 dpi): xrandr refuses a geometry
        without them."""
        xrandr = need_tool("xrandr")
        outputs = self._listed_monitors()[1]
        for index, (x, y, w, h) in enumerate(monitors):
            geometry = f"{w}/{round(w * 25.4 / 96)}x{h}/{round(h * 25.4 / 96)}+{x}+{y}"
            name = ("*" if index == 0 else "") + f"QV-{index}"
            output = ",".join(outputs) if index == 0 and outputs else "none"
            run_tool([xrandr, "--setmonitor", name, geometry, output], self.env)
        self._await_monitors(monitors)

    def _await_xinerama(self, monitors):
        """The Xinerama screens that xdpyinfo lists ("head #0: 1024x768 @ 0,0") are the
        monitors."""
        wanted = sorted(tuple(m) for m in monitors)
        seen = []

        def ready():
            text = run_tool([need_tool("xdpyinfo"), "-ext", "XINERAMA"], self.env).stdout.decode(errors="replace")
            heads = [line.split(":", 1)[1].split() for line in text.splitlines() if line.strip().startswith("head #")]
            seen[:] = sorted((int(at.split(",")[0]), int(at.split(",")[1]), int(size.split("x")[0]),
                              int(size.split("x")[1])) for size, _, at in heads)
            return seen == wanted
        try:
            poll("the X server to list its Xinerama screens", ready)
        except Failure:
            fail(f"the X server lists the Xinerama screens (x, y, w, h) {seen}, want {wanted}")

    def close(self):
        if self.proc is not None:
            stop_process(self.proc)
        if self.host is not None:
            self.host.close()


def keeper_processes(display):
    """Process ids of our clipboard keepers on the display."""
    marker = f"DISPLAY={display}".encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.basename(os.path.realpath(f"/proc/{pid}/exe")) != "quorvane-keeper":
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(pid)
        except OSError:
            continue
    return found
