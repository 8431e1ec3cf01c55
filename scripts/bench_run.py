#!/usr/bin/env python3
"""What ./run adds to a start of the native program when there is nothing to build: a benchmark
that prints its figures (it passes or fails on nothing).

Times, in turns, the bare program and ./run with the same arguments, two ways:
  - on a display that does not exist: the program ends at once with "cannot open display", so
    the difference is ./run's own cost alone;
  - with -exit on an Xvfb of its own: a whole start that freezes the screen and ends.

  scripts/bench_run.py [--runs N] [--run PATH] [--program PATH]

The defaults are this checkout's ./run and build/program/bin/quorvane; run ./run once first so
that the program is built. Point --run and --program at another checkout to compare.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import e2e  # noqa: E402  (a free display number and an Xvfb on it)


def timed(argv, env):
    began = time.perf_counter()
    subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return (time.perf_counter() - began) * 1000


def figures(name, values):
    return (f"{name:>28}: min {min(values):7.1f} ms  median {statistics.median(values):7.1f} ms  "
            f"max {max(values):7.1f} ms")


def compare(label, runs, bare, wrapped, env):
    # A warm-up of each, then alternating turns so that a change of the machine's load meets both.
    timed(bare, env)
    timed(wrapped, env)
    times = {"bare": [], "run": []}
    for _ in range(runs):
        times["bare"].append(timed(bare, env))
        times["run"].append(timed(wrapped, env))
    print(f"{label} ({runs} runs each)")
    print(figures("the program alone", times["bare"]))
    print(figures("./run", times["run"]))
    overhead = statistics.median(times["run"]) - statistics.median(times["bare"])
    print(f"{'overhead of ./run':>28}: {overhead:7.1f} ms (difference of the medians)")
    return overhead


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--run", default=os.path.join(ROOT, "run"))
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "program", "bin", "quorvane"))
    options = parser.parse_args()
    if not os.access(options.program, os.X_OK):
        print(f"no {options.program}: run ./run once first", file=sys.stderr)
        return 1
    base = dict(os.environ, QV_RUNNER="native")
    compare("no display: ./run's own cost", options.runs, [options.program], [options.run],
            dict(base, DISPLAY=":0.no-such-display"))
    xlog = open(os.devnull, "wb")
    x = e2e.XServer(1920, 1080, xlog)
    try:
        compare(f"-exit on Xvfb {x.display} at 1920x1080: a whole start", options.runs,
                [options.program, "-exit"], [options.run, "-exit"], dict(base, DISPLAY=x.display))
    finally:
        x.close()
        xlog.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
