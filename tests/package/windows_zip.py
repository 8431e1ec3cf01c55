#!/usr/bin/env python3
"""Builds the Windows ZIP with CPack, checks what it holds, unpacks it into a Wine prefix booted
for this test alone (a machine that never saw the program) and runs the program from there on
its own Xvfb: `-exit` ends with status 0; `/?` and `--help` show the usage and `--version` the
version in a message box, never the overlay, and end with status 0 once the box is dismissed.

    windows_zip.py --source DIR --helpers DIR --work DIR --cpack CPACK --version V [--win-build-dir DIR]

The windows build folder defaults to the parent of $QV_WIN_BIN_DIR, as ./test sets it."""
import argparse
import os
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e  # noqa: E402

SCREEN = (1024, 768)


def run_program(prefix, folder, argv, env, timeout):
    exe = "C:\\quorvane\\" + folder + "\\quorvane.exe"
    # Started from another folder, so that the library is found beside the program.
    return subprocess.Popen([e2e.wine_loader(), exe, *argv], env=e2e.wine_env(prefix, env),
                            cwd="/", stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def wait(proc, what, timeout=e2e.START_TIMEOUT):
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        e2e.fail(f"{what} did not end within {timeout}s")


def show_box(prefix, folder, switch, tall, watcher, x, work):
    """The program started with a help or version switch shows one message box, never the
    overlay, and ends with status 0 once the box is dismissed."""
    # X reuses the window ids of a client that left, and the watcher may not have heard the
    # last box go yet: a window counts as new when its map came after the start.
    before = watcher.maps
    proc = run_program(prefix, folder, [switch], x.env, e2e.START_TIMEOUT)

    def box():
        shown = [w for w in watcher.of_class("quorvane.exe") if w.get("map_number", 0) > before and w.get("mapped")]
        big = [w for w in shown if w["w"] >= SCREEN[0]]
        if big:
            e2e.fail(f"{switch} mapped a screen-sized window: {big}")
        return shown[0] if shown else None
    window = e2e.poll(f"the message box of {switch}", box, timeout=e2e.START_TIMEOUT)
    if (window["w"], window["h"]) == SCREEN or (window["h"] >= 300) != tall:
        e2e.fail(f"{switch} showed a window of {window['w']}x{window['h']}")
    shot = os.path.join(work, "box" + switch.replace("/", "_").replace("?", "q") + ".png")
    subprocess.run(["import", "-window", "root", shot], env=x.env, check=False)
    xdotool = e2e.need_tool("xdotool")
    e2e.run_tool([xdotool, "windowfocus", window["id"]], x.env, check=False)
    e2e.run_tool([xdotool, "key", "--window", window["id"], "Return"], x.env, check=False)
    status = wait(proc, f"quorvane.exe {switch} after its box was dismissed", e2e.STEP_TIMEOUT)
    if status != 0:
        e2e.fail(f"quorvane.exe {switch} ended with status {status}")
    e2e.say(f"{switch} showed a {window['w']}x{window['h']} message box and ended with status 0")


def main():
    parser = argparse.ArgumentParser()
    for name in ("--source", "--helpers", "--work", "--cpack", "--version"):
        parser.add_argument(name, required=True)
    bin_dir = os.environ.get("QV_WIN_BIN_DIR")
    parser.add_argument("--win-build-dir", default=os.path.dirname(os.path.abspath(bin_dir)) if bin_dir else None)
    args = parser.parse_args()
    if not args.win_build_dir:
        e2e.fail("needs the windows build: set QV_WIN_BIN_DIR to its bin folder (./test does)")
    if not os.path.isfile(os.path.join(args.win_build_dir, "CPackConfig.cmake")):
        e2e.fail(f"needs the configured windows build in {args.win_build_dir} (./test builds it)")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    made = subprocess.run([args.cpack, "-G", "ZIP", "--config",
                           os.path.join(args.win_build_dir, "CPackConfig.cmake"), "-B", args.work],
                          capture_output=True, text=True)
    if made.returncode != 0:
        e2e.fail(f"cpack failed:\n{made.stdout[-3000:]}\n{made.stderr[-3000:]}")
    folder = f"quorvane-{args.version}-win64"
    archive = os.path.join(args.work, folder + ".zip")
    with zipfile.ZipFile(archive) as z:
        names = sorted(n for n in z.namelist() if not n.endswith("/"))
        want = sorted(f"{folder}/{n}" for n in ("quorvane.exe", "QuorvaneDll.dll", "README.txt"))
        if names != want:
            e2e.fail(f"the ZIP holds {names}, not {want}")
        with open(os.path.join(args.source, "README.md"), "rb") as readme:
            if z.read(f"{folder}/README.txt") != readme.read():
                e2e.fail("README.txt in the ZIP is not the README")
        prefix = os.path.join(args.work, "wineprefix")
        e2e.boot_prefix(prefix)
        z.extractall(os.path.join(prefix, "drive_c", "quorvane"))

    log = open(os.path.join(args.work, "x.log"), "w")
    x = e2e.XServer(*SCREEN, log)
    watcher = None
    try:
        watcher = e2e.Watcher(args.helpers, x.env)
        status = wait(run_program(prefix, folder, ["-exit"], x.env, e2e.START_TIMEOUT), "quorvane.exe -exit")
        if status != 0:
            e2e.fail(f"quorvane.exe -exit from the unpacked ZIP ended with status {status}")
        e2e.say("quorvane.exe -exit from the unpacked ZIP: status 0")
        # The usage is a few dozen lines, the version one.
        for switch, tall in (("/?", True), ("--help", True), ("--version", False)):
            show_box(prefix, folder, switch, tall, watcher, x, args.work)
    finally:
        if watcher is not None:
            watcher.close()
        e2e.stop_wineserver(prefix)
        x.close()
        log.close()
    shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except e2e.Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
