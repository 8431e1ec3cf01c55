#!/usr/bin/env python3
"""Runs a backend's conformance program where it lives: the X11 one on a fresh Xvfb, the Win32
one under Wine on a fresh Xvfb, in its own copy of the booted Wine prefix. The program prints
the table; its exit status is the verdict.

  run_conformance.py x11 --exe PATH --work DIR
  run_conformance.py wine --exe PATH.exe --prefix BOOTED_PREFIX --work DIR
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e  # noqa: E402  (the harness: X server, Wine)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("backend", choices=["x11", "wine"])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--prefix")
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    exe = options.exe
    if options.backend == "wine":
        exe_dir = os.environ.get("QV_WIN_BIN_DIR")
        if exe_dir:
            exe = os.path.join(exe_dir, os.path.basename(exe))
        if not os.path.isfile(exe):
            e2e.fail(f"needs the windows build: no {exe} (./test builds it; set QV_WIN_BIN_DIR)")
    os.makedirs(options.work, exist_ok=True)
    with open(os.path.join(options.work, "xvfb.log"), "wb") as log:
        server = e2e.XServer(640, 480, log)
    try:
        env = server.env
        argv = [exe]
        prefix = None
        if options.backend == "wine":
            if not os.path.isfile(os.path.join(options.prefix, "system.reg")):
                e2e.fail(f"the Wine prefix {options.prefix} is not booted: run the fixture test first")
            prefix = os.path.join(options.work, "wineprefix")
            shutil.rmtree(prefix, ignore_errors=True)
            shutil.copytree(options.prefix, prefix, symlinks=True)
            env = e2e.wine_env(prefix, env)
            argv = [e2e.wine_loader(), exe]
        done = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=240)
        sys.stdout.write(done.stdout.decode(errors="replace"))
        sys.stderr.write(done.stderr.decode(errors="replace")[-3000:])
        return done.returncode
    finally:
        if prefix is not None:
            e2e.stop_wineserver(prefix)
            shutil.rmtree(prefix, ignore_errors=True)
        server.close()


if __name__ == "__main__":
    try:
        sys.exit(main())
    except e2e.Failure as failure:
        print(f"FAILED: {failure}")
        sys.exit(1)
