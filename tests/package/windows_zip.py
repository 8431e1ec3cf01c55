#!/usr/bin/env python3
"""Builds the Windows ZIP with CPack, checks what it holds (the program, its library, the
Windows README and the licence), unpacks it into a Wine prefix booted
for this test alone (a machine that never saw the program) and runs the program from there on
its own Xvfb: `-exit` ends with status 0; `/?` and `--help` show the usage and `--version` the
version in a box, never the overlay, and end with status 0 once the box is dismissed. Each box
lies within the 1024x768 screen with its OK button on it (as the system reports them, through
qv_winhelper.exe of the windows build); the usage's text is in a field that scrolls.

    windows_zip.py --source DIR --helpers DIR --work DIR --cpack CPACK --version V [--win-build-dir DIR]

The windows build folder defaults to the parent of $QV_WIN_BIN_DIR, as ./test sets it."""
import argparse
import os
import re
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


def rect(text):
    w, h, x, y = (int(n) for n in re.fullmatch(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", text).groups())
    return x, y, x + w, y + h


def inside(inner, outer):
    return outer[0] <= inner[0] and outer[1] <= inner[1] and inner[2] <= outer[2] and inner[3] <= outer[3]


def check_box_fits(prefix, helper, switch, tall, env):
    """The box, as the system places it: within the screen, its OK button shown within it, and
    for the usage a field holding the text."""
    done = subprocess.run([e2e.wine_loader(), helper, "box", "quorvane.exe", "30"], env=e2e.wine_env(prefix, env),
                          capture_output=True, text=True, timeout=60)
    lines = done.stdout.splitlines()
    screen = next((line.split()[1] for line in lines if line.startswith("SCREEN ")), None)
    box = next((line.split()[1] for line in lines if line.startswith("BOX ")), None)
    if done.returncode != 0 or not screen or not box:
        e2e.fail(f"qv_winhelper box for {switch}: status {done.returncode}: {done.stdout} {done.stderr[-500:]}")
    width, height = (int(n) for n in screen.split("x"))
    whole = (0, 0, width, height)
    children = [re.fullmatch(r'CHILD (\S+) visible=(\d) (\S+) "(.*)"', line) for line in lines
                if line.startswith("CHILD ")]
    ok = [c for c in children if c and c.group(1).lower() == "button" and c.group(4) == "OK"]
    problems = []
    if not inside(rect(box), whole):
        problems.append(f"the box {box} is not within the {screen} screen")
    if len(ok) != 1 or ok[0].group(2) != "1" or not inside(rect(ok[0].group(3)), rect(box)):
        problems.append(f"no one visible OK button within the box {box}: {ok and ok[0].group(0)}")
    if tall and not any(c and c.group(1).lower() == "edit" and c.group(4).startswith("Usage: quorvane")
                        for c in children):
        problems.append("no field that holds the usage")
    if problems:
        e2e.fail(f"{switch}: " + "; ".join(problems) + "\n" + done.stdout)
    return box


def show_box(prefix, folder, switch, tall, watcher, x, work, helper):
    """The program started with a help or version switch shows one box, never the overlay, and
    ends with status 0 once the box is dismissed."""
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
    placed = check_box_fits(prefix, helper, switch, tall, x.env)
    shot = os.path.join(work, "box" + switch.replace("/", "_").replace("?", "q") + ".png")
    subprocess.run(["import", "-window", "root", shot], env=x.env, check=False)
    xdotool = e2e.need_tool("xdotool")
    e2e.run_tool([xdotool, "windowfocus", window["id"]], x.env, check=False)
    e2e.run_tool([xdotool, "key", "--window", window["id"], "Return"], x.env, check=False)
    status = wait(proc, f"quorvane.exe {switch} after its box was dismissed", e2e.STEP_TIMEOUT)
    if status != 0:
        e2e.fail(f"quorvane.exe {switch} ended with status {status}")
    e2e.say(f"{switch} showed a {window['w']}x{window['h']} box, at {placed} on the screen with its OK"
            " button, and ended with status 0")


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
    helper = os.path.join(args.win_build_dir, "bin", "qv_winhelper.exe")
    if not os.path.isfile(helper):
        e2e.fail(f"needs {helper} of the windows build (./test builds it)")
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
        want = sorted(f"{folder}/{n}" for n in ("quorvane.exe", "QuorvaneDll.dll", "README.txt", "LICENSE.txt"))
        if names != want:
            e2e.fail(f"the ZIP holds {names}, not {want}")
        # The Windows page and the licence, with Windows' line ends.
        for packed, source in (("README.txt", "docs/README-windows.txt"), ("LICENSE.txt", "LICENSE")):
            with open(os.path.join(args.source, source), "rb") as f:
                text = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            if z.read(f"{folder}/{packed}") != text:
                e2e.fail(f"{packed} in the ZIP is not {source} with CRLF line ends")
        prefix = os.path.join(args.work, "wineprefix")
        # Unpacked as a user would, into a prefix with Wine's defaults (not ./run's settings).
        e2e.boot_prefix(prefix, settings=False)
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
            show_box(prefix, folder, switch, tall, watcher, x, args.work, helper)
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
