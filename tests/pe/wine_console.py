#!/usr/bin/env python3
"""Runs a console program of the Windows build under Wine, in a copy of the booted Wine prefix and
on an Xvfb of its own, and passes on its output and exit status.

  wine_console.py --prefix DIR --work DIR [--exe-dir DIR] [--timeout S] NAME.exe [ARG...]
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e  # noqa: E402  (the X server, the Wine loader and server)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--prefix", required=True, help="the shared, booted Wine prefix")
    parser.add_argument("--work", required=True, help="a folder of this run's own")
    parser.add_argument("--exe-dir", default="", help="bin folder of the windows build (QV_WIN_BIN_DIR wins)")
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("program")
    parser.add_argument("args", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    exe_dir = os.environ.get("QV_WIN_BIN_DIR") or options.exe_dir
    exe = os.path.join(os.path.abspath(exe_dir or "."), options.program)
    if not os.path.isfile(exe):
        e2e.say(f"FAILED: no {exe}: build the windows preset first (./test does)")
        return 1
    if not os.path.isfile(os.path.join(options.prefix, "system.reg")):
        e2e.say(f"FAILED: the Wine prefix {options.prefix} is not booted: run the fixture test first")
        return 1
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    prefix = os.path.join(options.work, "wineprefix")
    shutil.copytree(options.prefix, prefix, symlinks=True)
    xlog = open(os.path.join(options.work, "xvfb.log"), "wb")
    x = None
    try:
        x = e2e.XServer(1024, 768, xlog)
        e2e.say(f"{options.program} on display {x.display}")
        try:
            done = subprocess.run([e2e.wine_loader(), exe] + options.args, env=e2e.wine_env(prefix, x.env),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=options.timeout)
        except subprocess.TimeoutExpired as expired:
            sys.stdout.write((expired.stdout or b"").decode(errors="replace"))
            e2e.say(f"FAILED: {options.program} still ran after {options.timeout:.0f}s")
            return 1
        sys.stdout.write(done.stdout.decode(errors="replace"))
        e2e.say(f"{options.program} ended with status {done.returncode}")
        return 0 if done.returncode == 0 else 1
    except e2e.Failure as failure:
        e2e.say(f"FAILED: {failure}")
        return 1
    finally:
        e2e.stop_wineserver(prefix)
        if x is not None:
            x.close()
        xlog.close()
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
