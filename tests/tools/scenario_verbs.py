#!/usr/bin/env python3
"""The verbs and checks of the scenario tables, written from the runners' own code.

    scenario_verbs.py [SOURCE_DIR]           print docs/SCENARIO_VERBS.md as the code makes it
    scenario_verbs.py --check [SOURCE_DIR]   fail when the page differs from that, or when a row
                                             of a table uses a verb that its runner lacks, or a
                                             verb has no description

A verb is a method step_NAME of a runner's scenario class, a check one named check_NAME; its
description is the method's docstring (a runner's own way of a shared verb may keep the shared
description by having none). So the page cannot drift from what the rows really do."""
import inspect
import os
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
TESTS = HERE.parent
PAGE = pathlib.Path("docs") / "SCENARIO_VERBS.md"

for folder in (TESTS, TESTS / "e2e", TESTS / "x11", TESTS / "wayland"):
    sys.path.insert(0, str(folder))

from harness.scenario import Scenario  # noqa: E402
import e2e  # noqa: E402
import x11_e2e  # noqa: E402
import wayland_e2e  # noqa: E402

# Each runner: its scenario class, the table of its own rows (None: it has only the shared one).
RUNNERS = {
    "wine": (Scenario, None),
    "x11": (x11_e2e.NativeScenario, "tests/x11/scenarios.json"),
    "wayland": (wayland_e2e.WaylandScenario, "tests/wayland/scenarios.json"),
}


def own_methods(cls, prefix):
    """The methods named prefix+verb that the class itself defines, by verb."""
    return {name[len(prefix):]: method for name, method in vars(cls).items()
            if name.startswith(prefix) and callable(method)}


def all_methods(cls, prefix):
    return {name[len(prefix):]: getattr(cls, name) for name in dir(cls) if name.startswith(prefix)}


def arguments(method):
    """The verb's arguments as a row writes them after its name."""
    words = []
    for parameter in list(inspect.signature(method).parameters.values())[1:]:
        if parameter.kind is parameter.VAR_POSITIONAL:
            words.append(f"{parameter.name}...")
        elif parameter.default is not parameter.empty:
            words.append(f"[{parameter.name}]")
        else:
            words.append(parameter.name)
    return " ".join(words)


def description(cls, prefix, verb):
    """The docstring of the verb, the nearest along the class's bases that has one."""
    for base in cls.__mro__:
        method = vars(base).get(prefix + verb)
        if method is not None and inspect.getdoc(method):
            return " ".join(inspect.getdoc(method).split())
    return None


def written(verb, method):
    return f"`{verb}{' ' + arguments(method) if arguments(method) else ''}`"


def entry(cls, prefix, verb, others=()):
    """One line of the page; `others` are the runners' classes that carry the verb out their own way."""
    method = getattr(cls, prefix + verb)
    text = description(cls, prefix, verb) or "(no description)"
    tail = ""
    if others:
        ways = []
        for name, other in others:
            theirs = getattr(other, prefix + verb)
            differs = arguments(theirs) != arguments(method)
            ways.append(f"{name} (as {written(verb, theirs)})" if differs else name)
        tail = f" *Carried out in its own way by: {', '.join(ways)}.*"
    return f"- {written(verb, method)}: {text}{tail}"


def page():
    lines = [
        "# Verbs of the scenario tables",
        "",
        "Written by `tests/tools/scenario_verbs.py` from the runners' code (the docstrings of their",
        "`step_*` and `check_*` methods); the docs tests fail when this page differs from it. A row's",
        "`steps` are `[verb, arguments...]`, run in order; its `expect` names checks, run at its end.",
        "The other fields of a row are described in the `about` of `tests/e2e/scenarios.json`.",
        "",
        "## Steps of the shared table (tests/e2e/scenarios.json), every runner",
        "",
    ]
    own = {name: (own_methods(cls, "step_"), own_methods(cls, "check_")) for name, (cls, _) in RUNNERS.items()}
    for prefix, index in (("step_", 0), ("check_", 1)):
        if prefix == "check_":
            lines += ["", "## Checks of the shared table", ""]
        for verb in sorted(all_methods(Scenario, prefix)):
            others = [(name, cls) for name, (cls, _) in RUNNERS.items()
                      if cls is not Scenario and verb in own[name][index]]
            lines.append(entry(Scenario, prefix, verb, others))
    for name, (cls, table) in RUNNERS.items():
        extra = [(prefix, verb) for prefix, index in (("step_", 0), ("check_", 1))
                 for verb in sorted(own[name][index]) if not hasattr(Scenario, prefix + verb)]
        if not extra:
            continue
        lines += ["", f"## Only on the {name} runner ({table})", ""]
        lines += [entry(cls, prefix, verb) for prefix, verb in extra]
    return "\n".join(lines) + "\n"


def used_steps(steps):
    """The verbs of a list of steps, those inside a repeat included."""
    for verb, *rest in steps:
        yield verb
        if verb == "repeat":
            yield from used_steps(rest[1])


def rows_of(name):
    if name == "x11":
        return x11_e2e.tables()[1]
    if name == "wayland":
        return wayland_e2e.tables()[1]
    return [row for row in e2e.load_table()["scenarios"] if "wine" in row.get("runners", ["wine"])]


def problems():
    found = []
    for name, (cls, _) in RUNNERS.items():
        for prefix in ("step_", "check_"):
            for verb in all_methods(cls, prefix):
                if description(cls, prefix, verb) is None:
                    found.append(f"{name}: {prefix}{verb} has no docstring")
        for row in rows_of(name):
            for verb in used_steps(row["steps"]):
                if not hasattr(cls, "step_" + verb):
                    found.append(f"{name}: row {row['name']} uses the step {verb!r}, which the runner lacks")
            for check in row.get("expect", []):
                if not hasattr(cls, "check_" + check):
                    found.append(f"{name}: row {row['name']} expects {check!r}, which the runner lacks")
    return found


def main(argv):
    check = "--check" in argv
    rest = [a for a in argv if a != "--check"]
    root = pathlib.Path(rest[0]) if rest else TESTS.parent
    made = page()
    if not check:
        sys.stdout.write(made)
        return 0
    found = problems()
    path = root / PAGE
    if not path.exists() or path.read_text(encoding="utf-8") != made:
        found.append(f"{PAGE} is not the page the code makes: run tests/tools/scenario_verbs.py > {PAGE}")
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
