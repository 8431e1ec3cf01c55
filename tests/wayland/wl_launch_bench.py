#!/usr/bin/env python3
"""Launch to frozen overlay on headless sway, against the floor (wl_floor: one screen copy into a
buffer, one surface over the output showing it) and through the desktop portal; and pointer
event to pixel. A benchmark: it prints figures and ratios, it passes or fails on nothing.

A start is timed from just before the program is started to the moment its protocol log
(WAYLAND_DEBUG=client, the same for every program measured) shows the commit of a picture of the
output's size on a surface with a window's role: the frozen desktop handed to the compositor.
The programs run in turn, interleaved, each start on the same session; medians are printed.

Pointer event to pixel: with the button held, each move of the virtual pointer in turn, from the
program's receipt of the motion to its commit of the drawn segment, from its own protocol log.

  wl_launch_bench.py --bin BUILD/bin [--runs 15] [--moves 1000] [--sizes 1920x1080,3840x2160]
                     [--before OTHER-BUILD/bin]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import wl_log  # noqa: E402
import wl_session  # noqa: E402
from wayland_e2e import ProtocolLog  # noqa: E402

def now_us32():
    # The protocol log stamps lines with the wall clock in microseconds, cut to 32 bits.
    return int(time.time() * 1_000_000) % (1 << 32)


def first_full_commit(log_path, width, height, deadline):
    """The stamp of the first commit of an output-sized picture on a surface with a role."""
    log = ProtocolLog(log_path)
    while time.monotonic() < deadline:
        with open(log_path, "rb") as f:
            lines = f.read().split(b"\n")[:-1]
        log = ProtocolLog(log_path)
        for raw in lines:
            log._line(raw.decode(errors="replace"))
            for w in log.windows.values():
                if w["mapped"] and (w["w"], w["h"]) == (width, height):
                    return wl_log.parse(raw).stamp_us
        time.sleep(0.005)
    return None


def one_start(session, argv, extra_env, width, height, path):
    with open(path, "wb") as log:
        started = now_us32()
        proc = session.popen(argv, extra_env=dict(extra_env, WAYLAND_DEBUG="client"),
                             stdin=subprocess.PIPE, stdout=log, stderr=log)
        try:
            at = first_full_commit(path, width, height, time.monotonic() + 30)
        finally:
            proc.stdin.close()
            proc.terminate()
            proc.wait(timeout=10)
            session.procs.remove(proc)
    if at is None:
        return None
    return ((at - started) % (1 << 32)) / 1000.0


class LogTail:
    """The lines a program adds to its log, as they come."""

    def __init__(self, path):
        self.file = open(path, "rb")
        self.partial = b""

    def lines(self):
        data = self.partial + self.file.read()
        lines = data.split(b"\n")
        self.partial = lines.pop()
        return lines


def pointer_to_pixel(session, argv, width, height, moves, path):
    """Each move in turn, once the program has committed what the one before drew: from the
    program's receipt of the motion to its commit of the overlay's surface."""
    latencies = []
    with open(path, "wb") as log:
        proc = session.popen(argv, extra_env={"WAYLAND_DEBUG": "client"}, stdout=log, stderr=log)
        try:
            if first_full_commit(path, width, height, time.monotonic() + 30) is None:
                return []
            tail = LogTail(path)
            overlay = None  # the id of the overlay's surface
            for raw in tail.lines():
                message = wl_log.parse(raw)
                if message and message.sent and message.name == "get_layer_surface":
                    overlay = message.args.split(",")[1].strip().split("@")[1]
            session.pointer(f"move 100 {height // 2}", "down")
            for i in range(moves):
                x = 101 + (i * 7) % (width - 200)
                y = height // 2 + (i % 2) * 3
                session.pointer(f"move {x} {y}")
                motion, deadline = None, time.monotonic() + 5
                while time.monotonic() < deadline:
                    done = False
                    for raw in tail.lines():
                        message = wl_log.parse(raw)
                        if message is None:
                            continue
                        if not message.sent and message.interface == "wl_pointer" and message.name == "motion":
                            motion = message.stamp_us
                        elif (motion is not None and message.sent and message.interface == "wl_surface"
                              and message.id == overlay and message.name == "commit"):
                            latencies.append(((message.stamp_us - motion) % (1 << 32)) / 1000.0)
                            done = True
                    if done:
                        break
                    time.sleep(0.0005)
            session.pointer("up")
        finally:
            proc.terminate()
            proc.wait(timeout=10)
            session.procs.remove(proc)
    return latencies


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--moves", type=int, default=1000)
    parser.add_argument("--sizes", default="1920x1080,3840x2160")
    parser.add_argument("--work", default="/tmp/quorvane-wayland-bench")
    parser.add_argument("--before", help="the bin folder of another build of quorvane, timed beside this one")
    parser.add_argument("--stripped", action="store_true",
                        help="time the programs stripped, as the package installs them: KWin answers a new "
                             "client's first request the later the larger its program's file is (seen: 20 ms for "
                             "the floor, 110 ms for the floor padded to the 13 MB of a build with debug "
                             "information)")
    parser.add_argument("--desktop", choices=["sway", "gnome", "kde"], default="sway",
                        help="gnome: GNOME Shell headless, kde: KWin on a virtual output, where the floor "
                             "and quorvane both take the portal's picture (no portal column; on GNOME no "
                             "pointer figures)")
    options = parser.parse_args()
    os.makedirs(options.work, exist_ok=True)
    bin_dir = os.path.abspath(options.bin)
    before = " before  b/floor" if options.before else ""
    print(f"{'output':>10} {'floor':>8} {'quorvane':>9} {'portal':>8} {'q/floor':>8} {'portal/floor':>13}{before}"
          f"  (ms, median of {options.runs})")
    for size in options.sizes.split(","):
        width, height = (int(v) for v in size.split("x"))
        gnome = options.desktop == "gnome"
        if options.desktop == "sway":
            session = wl_session.Sway(width, height, bin_dir, portal=True)
        else:
            session = {"gnome": wl_session.Gnome, "kde": wl_session.Kde}[options.desktop](width, height, bin_dir)
        try:
            for name in ("quorvane", "libQuorvaneDll.so", "quorvane-wayland.so", "wl_floor"):
                shutil.copy2(os.path.join(bin_dir, name), session.bin)
                if options.stripped:
                    subprocess.run(["strip", os.path.join(session.bin, name)], check=True)
            if options.before:
                os.makedirs(os.path.join(session.bin, "before"), exist_ok=True)
                for name in ("quorvane", "libQuorvaneDll.so", "quorvane-wayland.so"):
                    shutil.copy2(os.path.join(options.before, name), os.path.join(session.bin, "before"))
            pattern = session.popen([os.path.join(session.bin, "wl_pattern"), f"0,0,{width},{height},203050",
                                     "40,30,300,200,e0a010"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            wl_session.Lines(pattern).wait_for("READY", "the pattern")
            programs = {
                "floor": ([os.path.join(session.bin, "wl_floor")], {}),
                "quorvane": ([os.path.join(session.bin, "quorvane"), "-Pexit:X"], {}),
                "portal": ([os.path.join(session.bin, "quorvane")], {"QV_CAPTURE": "portal"}),
            }
            if options.before:
                programs["before"] = ([os.path.join(session.bin, "before", "quorvane"), "-Pexit:X"], {})
            if options.desktop != "sway":
                del programs["portal"]
            times = {name: [] for name in programs}
            rounds = []
            for run in range(options.runs):
                this_round = {}
                for name, (argv, env) in programs.items():
                    ms = one_start(session, argv, env, width, height, os.path.join(options.work, f"{name}.log"))
                    if ms is not None:
                        times[name].append(ms)
                        this_round[name] = ms
                rounds.append(this_round)
            med = {name: statistics.median(v) if v else float("nan") for name, v in times.items()}
            tail = f" {med['before']:7.1f} {med['before'] / med['floor']:8.2f}" if options.before else ""
            med.setdefault("portal", float("nan"))
            print(f"{size:>10} {med['floor']:8.1f} {med['quorvane']:9.1f} {med['portal']:8.1f} "
                  f"{med['quorvane'] / med['floor']:8.2f} {med['portal'] / med['floor']:13.2f}{tail}", flush=True)
            for name, values in times.items():
                print(f"           {name}: {' '.join(f'{v:.1f}' for v in values)}", flush=True)
            # The ratio within each round, whose starts came close together: a slow moment of a
            # loaded machine weighs on both sides of it alike.
            for name in programs:
                ratios = [r[name] / r["floor"] for r in rounds if name != "floor" and name in r and "floor" in r]
                if ratios:
                    print(f"           {name} / floor, median of the rounds' ratios: {statistics.median(ratios):.2f} "
                          f"({len(ratios)} rounds)", flush=True)
            if options.moves > 0 and not gnome:
                lat = pointer_to_pixel(session, [os.path.join(session.bin, "quorvane")], width, height,
                                       options.moves, os.path.join(options.work, "pointer.log"))
                if lat:
                    lat.sort()
                    print(f"           pointer event to commit: {len(lat)} moves, median {statistics.median(lat):.2f} ms, "
                          f"99th percentile {lat[max(0, int(len(lat) * 0.99) - 1)]:.2f} ms", flush=True)
                else:
                    print("           pointer event to commit: no moves measured", flush=True)
        finally:
            session.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
