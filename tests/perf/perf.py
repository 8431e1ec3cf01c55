#!/usr/bin/env python3
"""Performance figures of the Windows build under Wine on a virtual X display, measured side by
side in one run and printed with their ratios:

  launch   from the exec of the Wine loader to the frozen picture on the screen, quorvane.exe
           against the floor program (capture, clipboard round trip, one blit), at each size;
  end      from the key that ends the program to its window gone and its process ended, against
           the floor destroying its popup, and quorvane under Wine's default settings (before);
  pointer  from an X pointer motion with the button held to its segment on the screen;
  typing   from a key press in text mode to its glyph on the screen;
  repaint  from the loss of focus (after which the overlay repaints everything) to the last
           stroke on the screen again, as the recorded points grow;
  keys     the hook procedure and the key decision, from the Google Benchmark binary.

Every figure is the median of several runs with its spread (min-max). The Wine prefix is booted
once and its server kept alive (wineserver -p) while the runs of one screen size alternate
between the two programs; a small idle process of the floor program keeps Wine's desktop process
alive too, so that neither program pays Wine's start-up.

  perf.py --exe-dir build/windows/bin --helpers build/native/tests/perf \\
          --e2e-helpers build/native/tests/e2e --bench build/native/tests/bench/qv_bench
"""
import argparse
import os
import platform
import queue
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
os.environ.setdefault("QV_E2E_DISPLAYS", os.environ.get("QV_PERF_DISPLAYS", "400-499"))
import e2e  # noqa: E402  (the X server, the pattern and Wine, shared with the end-to-end tests)

say = e2e.say


def spread(values):
    values = sorted(values)
    return dict(median=statistics.median(values), low=values[0], high=values[-1], n=len(values),
                p99=values[min(len(values) - 1, int(round(0.99 * (len(values) - 1))))])


def ms(us):
    return f"{us / 1000:.1f}"


class Session:
    """One screen size: an X server with the pattern, and the prefix's Wine server kept alive."""

    def __init__(self, options, width, height):
        self.options = options
        self.width, self.height = width, height
        self.workdir = os.path.join(options.work, f"{width}x{height}")
        os.makedirs(self.workdir, exist_ok=True)
        self.xlog = open(os.path.join(self.workdir, "xvfb.log"), "wb")
        self.x = self.pattern = self.keeper = None
        try:
            self._open()
        except BaseException:
            self.close()
            raise

    def _open(self):
        options, width, height = self.options, self.width, self.height
        self.x = e2e.XServer(width, height, self.xlog)
        table = e2e.load_table()
        self.pattern = e2e.Pattern(options.e2e_helpers, e2e.resolve_rects(table["pattern"], width, height),
                                   self.x.env)
        self.env = e2e.wine_env(options.prefix, self.x.env)
        # A server left by an interrupted run would refuse to be made persistent; the prefix is ours.
        e2e.stop_wineserver(options.prefix)
        subprocess.run([e2e.wine_server(), "-p"], env=self.env, check=True, timeout=30)
        self.keeper = subprocess.Popen([e2e.wine_loader(), self.exe("qv_perf_floor.exe"), "idle"], env=self.env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        say(f"{width}x{height}: display {self.x.display}")
        # Once the floor has shown its window, Wine's desktop process is up for the timed starts.
        self.end(*self.start("qv_perf_floor.exe")[:2])

    def exe(self, name):
        return name if os.path.isabs(name) else os.path.join(os.path.abspath(self.options.exe_dir), name)

    def probe(self, *argv):
        return subprocess.Popen([os.path.join(self.options.helpers, "qv_perf_probe"), *argv], env=self.env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def start(self, exe):
        """Starts the program through the probe; returns (probe, its lines, launch figures)."""
        proc = self.probe("launch", "--", e2e.wine_loader(), self.exe(exe))
        lines = e2e.Lines(proc.stdout)
        figures = {}
        deadline = time.monotonic() + e2e.START_TIMEOUT
        while "SHOWN" not in figures:
            line = next_line(lines, deadline, f"{exe} to show the frozen picture")
            word, *rest = line.split()
            if word == "EXITED":
                e2e.fail(f"{exe} ended with status {rest[0]} before its overlay showed")
            figures[word] = rest
        return proc, lines, figures

    @staticmethod
    def end(proc, lines):
        proc.stdin.write("end\n")
        proc.stdin.flush()
        lines.wait_for("ENDED", "the program to end")
        proc.wait(timeout=30)

    def close(self):
        if self.keeper is not None:
            e2e.stop_process(self.keeper)
        e2e.stop_wineserver(self.options.prefix)
        for part in (self.pattern, self.x):
            if part is not None:
                part.close()
        self.xlog.close()


def next_line(lines, deadline, what):
    """The next line a helper printed, or a failure at the deadline."""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            e2e.fail(f"timed out waiting for {what}")
        try:
            line = lines._queue.get(timeout=left)  # e2e's Lines keeps no public single-line read
        except queue.Empty:
            continue
        if line is None:
            e2e.fail(f"{what}: the helper ended early")
        return line


def numbers_until_done(lines, what, timeout):
    deadline = time.monotonic() + timeout
    values = []
    while True:
        line = next_line(lines, deadline, what)
        if line == "DONE":
            return values
        values.append(int(line))


# ---- the figures -------------------------------------------------------------------------

PROGRAMS = (("floor", "qv_perf_floor.exe"), ("quorvane", "quorvane.exe"))


def measure_launch(options, results):
    for size in options.sizes:
        width, height = map(int, size.split("x"))
        session = Session(options, width, height)
        try:
            # The first start of each warms the caches of the disk and of Wine: not counted.
            times = {name: {"MAPPED": [], "SHOWN": [], "differing": []} for name, _ in PROGRAMS}
            for run in range(options.runs + 1):
                for name, exe in (PROGRAMS if run % 2 == 0 else PROGRAMS[::-1]):
                    proc, lines, figures = session.start(exe)
                    session.end(proc, lines)
                    if run == 0:
                        continue
                    times[name]["MAPPED"].append(int(figures["MAPPED"][0]))
                    times[name]["SHOWN"].append(int(figures["SHOWN"][0]))
                    times[name]["differing"].append(int(figures["SHOWN"][1]))
                    say(f"  {size} run {run} {name}: mapped {ms(times[name]['MAPPED'][-1])} ms, "
                        f"shown {ms(times[name]['SHOWN'][-1])} ms")
            results["launch"][size] = {name: dict({k: spread(v) for k, v in t.items()}, differing_all=t["differing"])
                                       for name, t in times.items()}
        finally:
            session.close()


def measure_pointer(options, results):
    width, height = map(int, options.overlay_size.split("x"))
    session = Session(options, width, height)
    try:
        proc, lines, figures = session.start("quorvane.exe")
        probe = session.probe("latency", figures["MAPPED"][1], str(options.moves))
        values = numbers_until_done(e2e.Lines(probe.stdout), "the pointer moves", 600)
        probe.wait()
        results["pointer"] = dict(spread([v for v in values if v >= 0]), lost=sum(v < 0 for v in values))
        say(f"  pointer: median {ms(results['pointer']['median'])} ms over {len(values)} moves")
        session.end(proc, lines)
    finally:
        session.close()


def measure_typing(options, results):
    width, height = map(int, options.overlay_size.split("x"))
    session = Session(options, width, height)
    try:
        proc, lines, figures = session.start("quorvane.exe")
        probe = session.probe("typing", figures["MAPPED"][1], str(options.letters))
        values = numbers_until_done(e2e.Lines(probe.stdout), "the typed letters", 600)
        probe.wait()
        results["typing"] = dict(spread([v for v in values if v >= 0]), lost=sum(v < 0 for v in values))
        say(f"  typing: median {ms(results['typing']['median'])} ms over {len(values)} keys")
        session.end(proc, lines)
    finally:
        session.close()


def measure_repaint(options, results):
    # The largest screen: a million points in rows that never cross (see qv_perf_probe).
    width, height = map(int, options.repaint_size.split("x"))
    session = Session(options, width, height)
    try:
        proc, lines, figures = session.start("quorvane.exe")
        overlay = figures["MAPPED"][1]
        fed = rows = 0
        deadline = time.monotonic() + options.feed_budget
        for target in [0] + options.points:
            if target > fed:
                left = max(1, int(deadline - time.monotonic()))
                feeder = session.probe("feed", overlay, str(target - fed), str(options.feed_delay), str(rows), str(left))
                word, points, strokes, took, missing, slow = feeder.communicate(timeout=7200)[0].split()
                fed += int(points)
                rows += int(strokes)
                results["feeds"].append(dict(points=int(points), strokes=int(strokes), us=int(took),
                                             missing=int(missing), slow=int(slow), total=fed))
                say(f"  fed {points} points in {strokes} strokes in {int(took) / 1e6:.1f} s, "
                    f"{missing} vertices missing on the screen, {slow} moves not seen in time")
            probe = session.probe("repaint", overlay, str(len(results["repaint"]) * options.repaints),
                                  str(options.repaints))
            values = numbers_until_done(e2e.Lines(probe.stdout), "the repaints", 1200)
            probe.wait()
            results["repaint"][fed] = spread([v for v in values if v >= 0])
            say(f"  repaint with {fed} fed points: median {ms(results['repaint'][fed]['median'])} ms")
        session.end(proc, lines)
    finally:
        session.close()


# The end: each program is started, shown, then given the key that ends it. quorvane runs with
# the prefix's settings as ./run writes them, and once more as a copy under another name, which
# Wine treats with its defaults (its windows handed to a window manager): the end as it was
# before those settings. The floor destroys its popup on Enter, with the same settings as
# quorvane.
END_PROGRAMS = (("floor", "qv_perf_floor.exe", "Return"), ("quorvane", "quorvane.exe", "x"),
                ("quorvane, Wine's defaults (before)", "managed", "x"))


def managed_copy(options):
    """quorvane.exe and its hook library under a name that no setting of the prefix names."""
    folder = os.path.join(options.work, "defaults")
    os.makedirs(folder, exist_ok=True)
    for source, target in (("quorvane.exe", "qv_defaults.exe"), ("QuorvaneDll.dll", "QuorvaneDll.dll")):
        shutil.copyfile(os.path.join(options.exe_dir, source), os.path.join(folder, target))
    return os.path.join(folder, "qv_defaults.exe")


def floor_settings(options):
    """The floor gets quorvane's settings (the same key, named for the floor's program)."""
    env = e2e.wine_env(options.prefix)
    env.pop("DISPLAY", None)
    subprocess.run([e2e.wine_loader(), "reg", "add", r"HKCU\Software\Wine\AppDefaults\qv_perf_floor.exe\X11 Driver",
                    "/v", "Managed", "/t", "REG_SZ", "/d", "N", "/f"], env=env, capture_output=True, check=True, timeout=300)
    e2e.stop_wineserver(options.prefix)


def measure_end(options, results):
    floor_settings(options)
    managed = managed_copy(options)
    for size in options.end_sizes:
        width, height = map(int, size.split("x"))
        session = Session(options, width, height)
        try:
            times = {name: {"GONE": [], "EXITED_AT": []} for name, _, _ in END_PROGRAMS}
            for run in range(options.runs + 1):
                turn = run % len(END_PROGRAMS)
                for name, exe, key in END_PROGRAMS[turn:] + END_PROGRAMS[:turn]:
                    proc, lines, _ = session.start(managed if exe == "managed" else exe)
                    proc.stdin.write(f"key {key}\n")
                    proc.stdin.flush()
                    figures = {}
                    deadline = time.monotonic() + 60
                    while "ENDED" not in figures:
                        word, *rest = next_line(lines, deadline, f"{name} to end").split() + [""]
                        figures[word] = rest
                    proc.wait(timeout=30)
                    if run == 0:
                        continue
                    for k in ("GONE", "EXITED_AT"):
                        times[name][k].append(int(figures[k][0]))
                    say(f"  {size} run {run} {name}: gone {ms(times[name]['GONE'][-1])} ms, "
                        f"ended {ms(times[name]['EXITED_AT'][-1])} ms")
            results["end"][size] = {name: {k: spread(v) for k, v in t.items()} for name, t in times.items()}
        finally:
            session.close()


def measure_keys(options, results):
    done = subprocess.run([options.bench, "--benchmark_filter=BM_KeyboardHookProc|BM_DecideKeyCommand",
                           f"--benchmark_repetitions={options.runs}", "--benchmark_report_aggregates_only=true"],
                          capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        e2e.fail(f"the benchmark failed: {done.stderr.strip()}")
    results["keys"] = done.stdout.strip()


# ---- the report --------------------------------------------------------------------------

def fig(s):
    return f"{ms(s['median'])} ({ms(s['low'])}-{ms(s['high'])})"


def report(options, results):
    out = [f"machine: {os.cpu_count()} CPUs (nproc), {platform.platform()}, Xvfb 24-bit; "
           f"runs per figure: {options.runs}", ""]
    if results["launch"]:
        out += ["launch to frozen overlay, ms: median (min-max)",
                "| screen | floor mapped | floor shown | quorvane mapped | quorvane shown | ratio shown | ratio mapped | goal 1.2x |",
                "|---|---|---|---|---|---|---|---|"]
        for size, row in results["launch"].items():
            f, q = row["floor"], row["quorvane"]
            ratio = q["SHOWN"]["median"] / f["SHOWN"]["median"]
            ratio_map = q["MAPPED"]["median"] / f["MAPPED"]["median"]
            out.append(f"| {size} | {fig(f['MAPPED'])} | {fig(f['SHOWN'])} | {fig(q['MAPPED'])} | {fig(q['SHOWN'])} "
                       f"| {ratio:.2f} | {ratio_map:.2f} | {'met' if ratio <= 1.2 else 'missed'} |")
        out.append("")
        # Wine's windows have no background of their own: until the program's first picture
        # reaches the screen, a new window shows what was beneath it, here the same pattern.
        for size, row in results["launch"].items():
            out.append(f"{size}: the screen differed from the picture between map and shown in "
                       + ", ".join(f"{name} {sum(v > 0 for v in row[name]['differing_all'])}/{len(row[name]['differing_all'])} runs"
                                   for name, _ in PROGRAMS))
        out.append("")
    if results["end"]:
        out += [f"the end: from the key to the overlay no longer viewable (gone) and to the process's end, "
                f"ms: median (min-max) of {options.runs}",
                "| screen | program | gone | process ended |", "|---|---|---|---|"]
        for size, row in results["end"].items():
            for name, t in row.items():
                out.append(f"| {size} | {name} | {fig(t['GONE'])} | {fig(t['EXITED_AT'])} |")
        out.append("")
    if "pointer" in results:
        p = results["pointer"]
        out += [f"pointer event to pixel at {options.overlay_size}: median {p['median'] / 1000:.2f} ms, "
                f"99th percentile {p['p99'] / 1000:.2f} ms, min {p['low'] / 1000:.2f}, max {p['high'] / 1000:.2f} "
                f"over {p['n']} moves ({p['lost']} never showed within 2 s)", ""]
    if "typing" in results:
        t = results["typing"]
        out += [f"key press to glyph in text mode at {options.overlay_size}: median {t['median'] / 1000:.2f} ms, "
                f"99th percentile {t['p99'] / 1000:.2f} ms, min {t['low'] / 1000:.2f}, max {t['high'] / 1000:.2f} "
                f"over {t['n']} keys ({t['lost']} never showed within 2 s)", ""]
    if results["repaint"]:
        out += [f"repaint at {options.repaint_size} after the loss of focus, ms: median (min-max) of {options.repaints}",
                "| recorded points (fed) | repaint | growth vs fewest fed |", "|---|---|---|"]
        base = None
        for fed, s in results["repaint"].items():
            if fed and base is None:
                base = s["median"]
            growth = f"{s['median'] / base:.2f}x" if fed and base else "-"
            out.append(f"| {fed} | {fig(s)} | {growth} |")
        for feed in results["feeds"]:
            out.append(f"feed: {feed['points']} points in {feed['strokes']} strokes in {feed['us'] / 1e6:.1f} s; "
                       f"{feed['missing']} vertices not on the screen, {feed['slow']} moves not seen within 100 ms")
        out.append("")
    if "keys" in results:
        out += ["hook procedure and key decision (Google Benchmark, native build):", results["keys"]]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe-dir", required=True, help="bin folder of the windows build")
    parser.add_argument("--helpers", required=True, help="folder of qv_perf_probe")
    parser.add_argument("--e2e-helpers", required=True, help="folder of qv_pattern")
    parser.add_argument("--bench", help="the qv_bench binary; the key figures are left out without it")
    parser.add_argument("--work", default=os.path.join(os.getcwd(), "perf-work"))
    parser.add_argument("--prefix", help="a Wine prefix of the harness's own (booted when missing)")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--sizes", default="1280x720,1920x1080,3840x2160")
    parser.add_argument("--overlay-size", default="1920x1080", help="screen of the pointer figure")
    parser.add_argument("--repaint-size", default="3840x2160")
    parser.add_argument("--moves", type=int, default=1000)
    parser.add_argument("--points", default="100,10000,1000000")
    parser.add_argument("--feed-delay", type=int, default=0,
                        help="microseconds more between fed points, after each is on the screen")
    parser.add_argument("--feed-budget", type=int, default=900,
                        help="seconds for feeding all points; the repaint is measured at what was fed")
    parser.add_argument("--repaints", type=int, default=7)
    parser.add_argument("--end-sizes", default="1920x1080,3840x2160")
    parser.add_argument("--letters", type=int, default=100, help="keys typed for the typing figure")
    parser.add_argument("--only", default="launch,end,pointer,typing,repaint,keys")
    parser.add_argument("--report", help="also write the report to this file")
    options = parser.parse_args()
    options.sizes = [s for s in options.sizes.split(",") if s]
    options.end_sizes = [s for s in options.end_sizes.split(",") if s]
    options.points = [int(p) for p in options.points.split(",") if p]
    options.work = os.path.abspath(options.work)
    options.prefix = os.path.abspath(options.prefix or os.path.join(options.work, "wineprefix"))
    os.makedirs(options.work, exist_ok=True)
    parts = options.only.split(",")
    results = {"launch": {}, "end": {}, "repaint": {}, "feeds": []}
    try:
        if {"launch", "end", "pointer", "typing", "repaint"} & set(parts):
            e2e.boot_prefix(options.prefix)
        if "launch" in parts:
            measure_launch(options, results)
        if "end" in parts:
            measure_end(options, results)
        if "pointer" in parts:
            measure_pointer(options, results)
        if "typing" in parts:
            measure_typing(options, results)
        if "repaint" in parts:
            measure_repaint(options, results)
        if "keys" in parts and options.bench and os.access(options.bench, os.X_OK):
            measure_keys(options, results)
    except e2e.Failure as failure:
        say(f"FAILED: {failure}")
        print(report(options, results))
        return 1
    text = report(options, results)
    print(text)
    if options.report:
        with open(options.report, "w") as f:
            f.write(text + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
