#!/usr/bin/env python3
"""End-to-end scenarios of quorvane on a virtual X display, driven like a person.

Each scenario gets a fresh Xvfb on a free display number, shows a known pattern of solid
rectangles, starts the real program, sends input through the X server (xdotool) and reads the
results back from the screen's pixels, the X clipboard and the X server's own record of which
windows were mapped. The scenarios are data (scenarios.json); the program under test is reached
through a runner, so that another build of the program can reuse the same table.

  e2e.py boot --prefix DIR        create the shared Wine prefix once (a CTest fixture)
  e2e.py run --scenario NAME ...  run one scenario
  e2e.py stop --prefix DIR        stop whatever still runs in the shared prefix
  e2e.py list                     print the scenario names
"""
import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "scenarios.json")

sys.path.insert(0, os.path.join(HERE, ".."))
# The harness, under the names the other runners have used since it lived here.
from harness.common import *  # noqa: E402,F401,F403
from harness.screen import *  # noqa: E402,F401,F403
from harness.wine import *  # noqa: E402,F401,F403
from harness.xserver import *  # noqa: E402,F401,F403
from harness.scenario import Scenario, expand_cases  # noqa: E402,F401


def load_table():
    with open(TABLE) as f:
        table = json.load(f)
    table["scenarios"] = list(expand_cases(table["scenarios"]))
    return table


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["boot", "run", "stop", "list"])
    parser.add_argument("--scenario")
    parser.add_argument("--prefix", help="the shared, booted Wine prefix")
    parser.add_argument("--work", help="folder for each scenario's files")
    parser.add_argument("--helpers", help="folder of qv_pattern and qv_xwatch")
    parser.add_argument("--exe-dir", default="", help="bin folder of the windows build (QV_WIN_BIN_DIR wins)")
    parser.add_argument("--runner", default="wine", choices=sorted(RUNNERS))
    parser.add_argument("--keeper", default="", help="the native build's quorvane-keeper, for start_run")
    parser.add_argument("--cursor-theme", action="store_true",
                        help="run the row under a cursor theme made for it (XCURSOR_PATH, XCURSOR_THEME)")
    options = parser.parse_args()
    table = load_table()
    try:
        if options.command == "list":
            print("\n".join(row["name"] for row in table["scenarios"]))
        elif options.command == "boot":
            boot_prefix(os.path.abspath(options.prefix))
        elif options.command == "stop":
            if os.path.isdir(options.prefix):
                stop_wineserver(os.path.abspath(options.prefix))
        else:
            rows = [row for row in table["scenarios"] if row["name"] == options.scenario]
            if not rows:
                fail(f"no scenario named {options.scenario!r}")
            options.prefix = os.path.abspath(options.prefix)
            # A row that this Wine knowingly fails runs all the same, so that the mark goes as
            # soon as the difference does.
            known = rows[0].get("differs", {}).get(wine_mark()) if options.runner == "wine" else None
            passed = Scenario(table, rows[0], options).run()
            if known:
                if passed:
                    say(f"FAILED: passed, though marked as a known difference ({known}): remove the mark")
                    return 1
                say(f"KNOWN DIFFERENCE, failure expected: {known}")
                return 0
            return 0 if passed else 1
    except Failure as failure:
        say(f"FAILED: {failure}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
