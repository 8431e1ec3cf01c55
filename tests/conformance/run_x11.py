#!/usr/bin/env python3
"""Runs the X11 backend's conformance program on an Xvfb of its own; its output is the table, its
exit status the verdict. (The Win32 run goes through tests/pe/wine_console.py.)

  run_x11.py PROGRAM WORKDIR
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness.common import Failure  # noqa: E402
from harness.xserver import XServer  # noqa: E402


def main(program, work):
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "xvfb.log"), "wb") as log:
        x = XServer(640, 480, log)
    try:
        done = subprocess.run([program], env=x.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=240)
        sys.stdout.write(done.stdout.decode(errors="replace"))
        return done.returncode
    finally:
        x.close()


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1], sys.argv[2]))
    except Failure as failure:
        print(f"FAILED: {failure}")
        sys.exit(1)
