#!/usr/bin/env python3
"""Makes docs/screenshot.png, the picture at the top of the README: the native program on a
virtual desktop (Xvfb, twm, two xmessage windows), annotated with three strokes drawn through
the X server as a person would, the screen read back with ImageMagick's `import`.

    docs/make_screenshot.py [BUILD_BIN_DIR]   (default build/native/bin)"""
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import e2e  # noqa: E402  the harness's free-display search and its helpers

WIDTH, HEIGHT = 880, 460
NOTES = """Release checklist

  1. tag the build
  2. run the whole test suite
  3. upload the packages
  4. tell the users
"""
CODE = """int area(int w, int h)
{
    return w * h;
}
"""


def xdotool(env, *argv):
    subprocess.run(["xdotool", *map(str, argv)], env=env, check=True)


def stroke(env, points):
    """A drag with the left button, point by point, as a hand would move."""
    xdotool(env, "mousemove", *points[0])
    xdotool(env, "mousedown", 1)
    for x, y in points[1:]:
        xdotool(env, "mousemove", x, y)
        time.sleep(0.01)
    xdotool(env, "mouseup", 1)


def line(a, b, steps=24):
    return [(a[0] + (b[0] - a[0]) * i // steps, a[1] + (b[1] - a[1]) * i // steps)
            for i in range(steps + 1)]


def ellipse(cx, cy, rx, ry, steps=48):
    import math
    return [(int(cx + rx * math.cos(2 * math.pi * i / steps)),
             int(cy + ry * math.sin(2 * math.pi * i / steps))) for i in range(steps + 2)]


def main():
    bindir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "native", "bin"))
    out = os.path.join(ROOT, "docs", "screenshot.png")
    work = tempfile.mkdtemp(prefix="qv-shot-")
    log = open(os.path.join(work, "x.log"), "w")
    x = e2e.XServer(WIDTH, HEIGHT, log)
    env = x.env
    procs = []
    try:
        subprocess.run(["xsetroot", "-solid", "#35506e"], env=env, check=True)
        procs.append(subprocess.Popen(["twm"], env=env, stdout=log, stderr=log))
        time.sleep(0.5)
        procs.append(subprocess.Popen(["xmessage", "-geometry", "+40+40", "-buttons", "Done,Later",
                                       "-fn", "-*-helvetica-medium-r-*-*-18-*-*-*-*-*-*-*", NOTES],
                                      env=env, stdout=log, stderr=log))
        procs.append(subprocess.Popen(["xmessage", "-geometry", "+470+210", "-buttons", "Close",
                                       "-fn", "-*-courier-medium-r-*-*-18-*-*-*-*-*-*-*", CODE],
                                      env=env, stdout=log, stderr=log))
        time.sleep(1.5)  # twm frames and the two windows draw
        program = subprocess.Popen([os.path.join(bindir, "quorvane"), "-thinkness:4"], env=env,
                                   stdout=log, stderr=log)
        e2e.poll("the overlay", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--class", "Quorvane"], env=env,
            capture_output=True).stdout.strip(), timeout=30)
        overlay = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Quorvane"],
                                 env=env, capture_output=True, text=True).stdout.split()[0]
        xdotool(env, "windowfocus", overlay)
        time.sleep(0.3)
        stroke(env, ellipse(190, 146, 146, 15))          # red: ring around an item of the list
        xdotool(env, "key", "b")
        time.sleep(0.2)
        stroke(env, line((536, 298), (682, 298)))         # blue: underline in the code
        xdotool(env, "key", "g")
        time.sleep(0.2)
        tip = (488, 248)
        stroke(env, line((330, 330), tip) + line(tip, (458, 246), 6) + line((458, 246), tip, 6)
               + line(tip, (474, 273), 6))
        time.sleep(0.5)
        subprocess.run(["import", "-window", "root", out], env=env, check=True)
        xdotool(env, "key", "x")
        program.wait(timeout=15)
    finally:
        for proc in procs:
            e2e.stop_process(proc)
        x.close()
        log.close()
    print(out)


if __name__ == "__main__":
    main()
