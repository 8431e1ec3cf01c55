"""Pictures: the test pattern's rectangles, the screen's pixels read back, the pattern windows
shown by a helper, the watcher of the program's mapped windows, and a window manager (twm)
with ordinary windows."""
import os
import subprocess
import threading

from harness.common import STEP_TIMEOUT, Lines, fail, need_tool, poll, run_tool, stop_process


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


def crop(pixels, width, x, y, w, h):
    """The w by h rectangle at x, y of a picture of the given width (RGB rows)."""
    return b"".join(pixels[((y + row) * width + x) * 3:((y + row) * width + x + w) * 3] for row in range(h))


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
        self.maps = 0  # how many maps were seen: each map's number tells later ones from earlier
        self.changes = 0  # how many notices were seen: each state's number tells later from earlier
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
                self.maps += 1
                self.windows[ident] = dict(id=ident, x=int(x), y=int(y), w=int(w), h=int(h),
                                           override=override == "1", cls=cls, mapped=True, ever=True,
                                           map_number=self.maps,
                                           states=self.windows.get(ident, {}).get("states", []))
            elif word == "CONFIGURE":
                ident, x, y, w, h = rest
                entry = self.windows.setdefault(ident, dict(id=ident, cls="-", mapped=False, ever=False))
                entry.update(x=int(x), y=int(y), w=int(w), h=int(h))
            elif word == "UNMAP" and rest[0] in self.windows:
                self.windows[rest[0]]["mapped"] = False
            else:
                return
            # Every state the window went through, numbered: a window that came up, went down
            # and came up again in between two looks is told from one that stayed up.
            entry = self.windows[rest[0]]
            self.changes += 1
            entry.setdefault("states", []).append(
                (self.changes, entry["mapped"], (entry.get("x"), entry.get("y"), entry.get("w"), entry.get("h"))))

    def of_class(self, cls):
        with self._lock:
            return [dict(entry, states=list(entry.get("states", []))) for entry in self.windows.values()
                    if entry["cls"] == cls]

    def close(self):
        stop_process(self.proc)


class WindowManager:
    """twm on the scenario's display, with the ordinary windows that it manages."""

    def __init__(self, env, log_path):
        self.env = env
        self.log_path = log_path
        twm = need_tool("twm")
        # Windows go where their programs put them (no placing by hand with the pointer), twm
        # never grabs the server, so that the harness's own X clients are never held up, and its
        # texts use the one core font that every X server has ("fixed").
        config = os.path.join(os.path.dirname(log_path), "twmrc")
        with open(config, "w") as f:
            f.write('UsePPosition "on"\nNoGrabServer\n')
            for font in ("TitleFont", "ResizeFont", "MenuFont", "IconFont", "IconManagerFont"):
                f.write(f'{font} "fixed"\n')
        # Into a file: twm warns at length about fonts, and a full pipe would stop it.
        with open(log_path, "wb") as log:
            self.proc = subprocess.Popen([twm, "-f", config], stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=log, env=env)
        self.clients = []

    def managed_window(self, x, y, text):
        """An ordinary top-level window (xmessage) at x,y, waited for until the manager has put it
        in a frame with its title bar."""
        xmessage = need_tool("xmessage")
        proc = subprocess.Popen([xmessage, "-geometry", f"+{x}+{y}", "-title", text, text],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=self.env)
        self.clients.append(proc)
        xwininfo = need_tool("xwininfo")

        def framed():
            if self.proc.poll() is not None:
                with open(self.log_path, "rb") as log:
                    output = log.read()[-500:].decode(errors="replace").strip()
                fail(f"the window manager twm ended (status {self.proc.returncode}): {output}")
            if proc.poll() is not None:
                fail(f"xmessage ended (status {proc.returncode}) before it was managed")
            tree = run_tool([xwininfo, "-root", "-tree"], self.env, check=False).stdout.decode(errors="replace")
            # Unmanaged, the window is a child of the root (the least indented rows); managed, it
            # is inside its frame.
            depths = [len(line) - len(line.lstrip()) for line in tree.splitlines() if f'"{text}"' in line]
            root_child = min((len(line) - len(line.lstrip()) for line in tree.splitlines()
                              if line.strip().startswith("0x")), default=0)
            return bool(depths) and min(depths) > root_child
        poll(f"twm to put the window '{text}' in a frame", framed)
        return proc

    def close(self):
        for proc in self.clients:
            stop_process(proc)
        stop_process(self.proc)
