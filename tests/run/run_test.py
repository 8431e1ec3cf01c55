#!/usr/bin/env python3
"""Tests of ./run and its shell functions (scripts/common.sh).

  run_test.py wine-command-line --prefix DIR --work DIR [--exe-dir DIR]
      The arguments of ./run under Wine reach the Windows program as the command line typed:
      qv_cmdline_probe.exe records what it gets, for a table of awkward arguments; no shell or
      batch interpreter runs any part of them; the program's exit status comes back; nothing is
      left behind in the prefix.
  run_test.py native --work DIR
      ./run started through a link, as from a folder on PATH, on an X server of its own: it
      builds when it must, and when nothing changed it starts the program and prints nothing of
      its own. Then `cmake --install` into a prefix, moved elsewhere: the program runs from there.
"""
import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import e2e  # noqa: E402  (the Wine loader and server)

PROBE_STATUS = 3


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_command_line(options):
    exe_dir = os.path.abspath(os.environ.get("QV_WIN_BIN_DIR") or options.exe_dir)
    probe = os.path.join(exe_dir, "qv_cmdline_probe.exe")
    for name in ("qv_cmdline_probe.exe", "qv_launch.exe"):
        if not os.path.isfile(os.path.join(exe_dir, name)):
            e2e.fail(f"no {name} in {exe_dir}: build the windows preset first (./test does)")
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    prefix = os.path.join(options.work, "wineprefix")
    shutil.copytree(options.prefix, prefix, symlinks=True)
    # What cmd would do with the line, had it seen it: each writes a file of its own.
    marker = os.path.join(options.work, "ran")
    inject = winpath(marker)
    # (arguments as the shell gives them to ./run, the text after the program's name that the
    # program must see)
    cases = [
        (["-color:255,0,0", "-thinkness:5"], "-color:255,0,0 -thinkness:5"),
        (["-cursor:C:\\pen.cur\r whoami"], "-cursor:\"C:\\pen.cur\r whoami\""),
        ([f"-cursor:a.cur\rtype nul > {inject}-cr"], f"-cursor:\"a.cur\rtype nul > {inject}-cr\""),
        (["-cursor:a&b.cur", f"&type nul>{inject}-amp", "|", "^"],
         f"-cursor:a&b.cur &type nul>{inject}-amp | ^"),
        (["-cursor:%PATH%.cur", "%COMSPEC%", "!PATH!"], "-cursor:%PATH%.cur %COMSPEC% !PATH!"),
        (["-cursor:C:\\My Pens\\a.cur", "/COLOR:0,0,255"], "-cursor:\"C:\\My Pens\\a.cur\" /COLOR:0,0,255"),
        (['-cursor:"C:\\My Pens\\a.cur"', 'a"b', '""'], '-cursor:"C:\\My Pens\\a.cur" a"b ""'),
        ([f'-cursor:"x" & type nul > {inject}-q & "', "\\\"tail"],
         f'-cursor:"x" & type nul > {inject}-q & " \\"tail'),
        (["line\nbreak", "tab\there"], "line\nbreak tab\there"),
    ]
    out = os.path.join(options.work, "cmdline.txt")
    log_path = os.path.join(options.work, "run.log")
    env = e2e.wine_env(prefix)
    env.pop("DISPLAY", None)
    env["QV_PROBE_OUT"] = winpath(out)
    script = 'source "$1/scripts/common.sh"; shift; qv_wine_exec "$@"'
    drive_c = os.path.join(prefix, "drive_c")
    before = set(os.listdir(drive_c))
    failures = []
    # One Wine server for all the rows, as in a desktop session; a start then takes a moment.
    subprocess.run([e2e.wine_server(), "-p"], env=env, check=True, timeout=60)
    try:
        for args, want in cases:
            if os.path.exists(out):
                os.remove(out)
            # Into a file, not a pipe: Wine's own background processes inherit it and keep it open.
            with open(log_path, "w+b") as log:
                done = subprocess.run(["bash", "-c", script, "_", ROOT, probe] + args, env=env,
                                      stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=120)
                log.seek(0)
                said = log.read().decode(errors="replace").strip()
            shown = repr(args)
            if done.returncode != PROBE_STATUS:
                failures.append(f"{shown}: status {done.returncode}, want the program's {PROBE_STATUS}: "
                                f"{said[-300:]}")
                continue
            if not os.path.exists(out):
                failures.append(f"{shown}: the program recorded no command line")
                continue
            with open(out, encoding="utf-8", newline="") as f:
                line = f.read()
            # The program's own name comes first, quoted or not as the loader writes it.
            name_end = line.index('"', 1) + 1 if line.startswith('"') else line.find(" ")
            name, rest = line[:name_end], line[name_end + 1:] if name_end >= 0 else ""
            if not name.strip('"').lower().endswith("qv_cmdline_probe.exe"):
                failures.append(f"{shown}: the command line starts with {name!r}, not the program")
            elif rest != want:
                failures.append(f"{shown}: the program got {rest!r}, want {want!r}")
            else:
                e2e.say(f"ok {shown} -> {rest!r}")
        ran = sorted(name for name in os.listdir(options.work) if name.startswith("ran"))
        if ran:
            failures.append(f"a part of an argument ran as a command: it made {ran}")
        left = sorted(set(os.listdir(drive_c)) - before)
        if left:
            failures.append(f"files left behind in drive C: {left}")
    finally:
        e2e.stop_wineserver(prefix)
        shutil.rmtree(prefix, ignore_errors=True)
    for failure in failures:
        e2e.say(f"FAILED: {failure}")
    return 1 if failures else 0


def start_and_end(argv, env, what):
    """Runs argv (a start of the program with -exit, which ends it at once) and returns its
    output; fails unless it ends by itself with status 0."""
    try:
        done = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=900)
    except subprocess.TimeoutExpired:
        e2e.fail(f"{what}: still running after 900s")
    said = (done.stdout + done.stderr).decode(errors="replace")
    if done.returncode != 0:
        e2e.fail(f"{what}: status {done.returncode}: {said.strip()[-600:]}")
    return said


def native(options):
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(os.path.join(options.work, "path"))
    link = os.path.join(options.work, "path", "quorvane-run")
    os.symlink(os.path.join(ROOT, "run"), link)
    xlog = open(os.path.join(options.work, "xvfb.log"), "wb")
    x = None
    try:
        x = e2e.XServer(640, 480, xlog)
        env = dict(x.env, QV_RUNNER="native")
        start_and_end([link, "-exit"], env, "the first ./run, which may build")
        again = start_and_end([link, "-exit"], env, "./run with nothing to build")
        if again:
            e2e.fail(f"./run printed this with nothing to build: {again.strip()[-600:]}")
        e2e.say("./run through a link: the second start printed nothing and ended with status 0")

        prefix = os.path.join(options.work, "prefix")
        done = subprocess.run(["cmake", "--install", os.path.join(ROOT, "build", "program"), "--prefix", prefix],
                              capture_output=True, timeout=120)
        if done.returncode != 0:
            e2e.fail(f"cmake --install failed: {done.stderr.decode(errors='replace').strip()}")
        moved = os.path.join(options.work, "moved")
        os.rename(prefix, moved)
        start_and_end([os.path.join(moved, "bin", "quorvane"), "-exit"], x.env, "the installed program, moved")
        e2e.say("the installed program runs from a moved prefix, through bin/quorvane")
    finally:
        if x is not None:
            x.close()
        xlog.close()
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["wine-command-line", "native"])
    parser.add_argument("--prefix", help="the shared, booted Wine prefix")
    parser.add_argument("--work", required=True, help="a folder of this test's own")
    parser.add_argument("--exe-dir", default="", help="bin folder of the windows build (QV_WIN_BIN_DIR wins)")
    options = parser.parse_args()
    options.work = os.path.abspath(options.work)
    try:
        return wine_command_line(options) if options.command == "wine-command-line" else native(options)
    except e2e.Failure as failure:
        e2e.say(f"FAILED: {failure}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
