#!/usr/bin/env python3
"""The native X11 program with many strokes across the screen, on a fresh Xvfb per size: the
repaint after the overlay loses the focus (it repaints everything then), from the focus change
to the newest stroke back on the screen (qv_perf_probe repaint), with the strokes fed at once by
one xdotool script. Builds given with --bin NAME=DIR are run side by side, in turn, in one run.

  x11_marks_bench.py --bin after=build/native/bin --bin before=OTHER/bin \\
      --probe build/native/tests/perf/qv_perf_probe --pattern build/native/bin/x11_pattern \\
      [--sizes 1920x1080,3840x2160] \\
      [--strokes 1,10000] [--runs 7]
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from harness.xserver import XServer  # noqa: E402


def overlay_window(env, width, height, deadline):
    """The screen-sized window the program maps, by xwininfo's list of the root's children."""
    while time.monotonic() < deadline:
        out = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True).stdout
        for line in out.splitlines():
            line = line.strip()
            if line.startswith("0x") and f"{width}x{height}+0+0" in line:
                return line.split()[0]
        time.sleep(0.05)
    sys.exit("the overlay did not show")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def wait_idle(pid, quiet=0.4, limit=600):
    """Until the process has used no processor time for `quiet` seconds."""
    deadline = time.monotonic() + limit
    last = cpu_ticks(pid)
    while time.monotonic() < deadline:
        time.sleep(quiet)
        now = cpu_ticks(pid)
        if now == last:
            return
        last = now


def feed(env, width, height, strokes, seed, pid):
    """`strokes` strokes from the left edge to the right through the middle, each at heights of
    its own, as one xdotool script, then waits until the program has taken them all."""
    rng = random.Random(seed)
    lines = []
    for _ in range(strokes):
        ys = [rng.randrange(60, height) for _ in range(3)]
        lines.append(f"mousemove 0 {ys[0]}\nmousedown 1\nmousemove {width // 2} {ys[1]}\n"
                     f"mousemove {width - 1} {ys[2]}\nmouseup 1\n")
    with tempfile.NamedTemporaryFile("w", suffix=".xdo", delete=False) as script:
        script.write("".join(lines))
    try:
        subprocess.run(["xdotool", script.name], env=env, check=True)
    finally:
        os.unlink(script.name)
    # The X server queues what xdotool sent: the program has taken it all when it is idle.
    wait_idle(pid)


def one(bindir, pattern_exe, probe, width, height, strokes, runs, first, log):
    x = XServer(width, height, log)
    try:
        env = dict(x.env)
        pattern = subprocess.Popen([pattern_exe], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        pattern.stdout.readline()  # ready
        program = subprocess.Popen([os.path.join(bindir, "quorvane")], env=env, stdout=log, stderr=log)
        try:
            win = overlay_window(env, width, height, time.monotonic() + 20)
            subprocess.run(["xdotool", "windowfocus", "--sync", win], env=env, check=True)
            started = time.monotonic()
            feed(env, width, height, strokes, strokes, program.pid)
            fed = time.monotonic() - started
            done = subprocess.run([probe, "repaint", win, str(first), str(runs)], env=env, capture_output=True,
                                  text=True, timeout=600)
            values = [int(v) / 1000 for v in done.stdout.split() if v.lstrip("-").isdigit() and int(v) >= 0]
            if not values:
                print(f"probe: {done.stderr.strip()}", file=sys.stderr)
            return values, fed
        finally:
            program.terminate()
            program.wait(10)
            pattern.stdin.close()
            pattern.wait(10)
    finally:
        x.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", action="append", required=True, help="NAME=DIR of quorvane")
    parser.add_argument("--probe", required=True, help="qv_perf_probe")
    parser.add_argument("--pattern", required=True, help="x11_pattern")
    parser.add_argument("--sizes", default="1920x1080,3840x2160")
    parser.add_argument("--strokes", default="1,10000")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.bin]
    log = open(os.path.join(tempfile.gettempdir(), f"x11_marks_bench-{os.getpid()}.log"), "wb")
    print(f"load average at the start: {os.getloadavg()}")
    print("| size | strokes | build | repaint ms, median (min-max) | feeding s |")
    print("|---|---|---|---|---|")
    for size in args.sizes.split(","):
        width, height = map(int, size.split("x"))
        for strokes in map(int, args.strokes.split(",")):
            for name, bindir in builds:
                values, fed = one(bindir, args.pattern, args.probe, width, height, strokes, args.runs, 0, log)
                if not values:
                    print(f"| {size} | {strokes} | {name} | no figure | {fed:.1f} |")
                    continue
                print(f"| {size} | {strokes} | {name} | {statistics.median(values):.1f} "
                      f"({min(values):.1f}-{max(values):.1f}) | {fed:.1f} |", flush=True)
    print(f"load average at the end: {os.getloadavg()}")


if __name__ == "__main__":
    main()
