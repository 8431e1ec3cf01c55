#!/usr/bin/env python3
"""Fails when the README's tables of switches, keys and settings are not the ones made from the program's
own table (app/Usage.cpp, printed by qv_docs), or when the program reads a switch that the table
does not list, so that the README, --help and the manual page cannot drift from the code.

    check_readme.py SOURCE_DIR QV_DOCS VERSION

It also fails when a package file name in the README carries another version than the build's,
or when the README links the program into a folder of the home without making the folder first.
The Windows page, docs/README-windows.txt, must hold the usage's rows of keys and switches
(qv_docs windows-keys and windows-switches), as --help prints them."""
import pathlib
import re
import subprocess
import sys

root = pathlib.Path(sys.argv[1]).resolve()
qv_docs = sys.argv[2]
version = sys.argv[3]
readme = (root / "README.md").read_text(encoding="utf-8")
options = (root / "app" / "Options.cpp").read_text(encoding="utf-8")

problems = []


def made(what):
    return subprocess.run([qv_docs, what], check=True, capture_output=True, text=True).stdout


for what in ("readme-switches", "readme-keys", "readme-settings"):
    table = made(what)
    if table not in readme:
        header = table.splitlines()[0]
        problems.append(f"the README has no table equal to `qv_docs {what}`:\n{table}")
        if header in readme:
            start = readme.index(header)
            problems.append("the README's table reads:\n" + "\n".join(
                line for line in readme[start:].splitlines()[:60] if line.startswith("|")))

# The Windows page (the ZIP's README.txt) holds the usage's rows of keys and switches as they are.
windows_page = (root / "docs" / "README-windows.txt").read_text(encoding="utf-8")
for what in ("windows-keys", "windows-switches"):
    rows = made(what)
    if rows not in windows_page:
        problems.append(f"docs/README-windows.txt does not hold `qv_docs {what}`:\n{rows}")
for line in windows_page.splitlines():
    if len(line) > 80:
        problems.append(f"docs/README-windows.txt has a line longer than 80 characters: {line}")

# Every switch the program reads must be a row of the table (names without their "-").
documented = {name.lstrip("-/").lower()
              for name in re.findall(r"`([-/][^`:]+)", made("readme-switches") + made("readme-keys"))}
read = {name.lower() for name in re.findall(r'HasSwitch\("([^"]+)"\)', options)}
if not read:
    problems.append("no HasSwitch(\"...\") found in app/Options.cpp: the check is out of date")
for name in sorted(read - documented):
    problems.append(f"app/Options.cpp reads the switch {name}, which the table does not list")

for named in sorted(set(re.findall(r"quorvane[_-]([0-9][0-9.]*)[_-](?:amd64\.deb|win64)", readme))):
    if named != version:
        problems.append(f"the README names a package of version {named}; the build makes {version}")

# A link into a folder of the home must make the folder first: a new account has no ~/.local/bin.
for line in readme.splitlines():
    link = re.search(r"\bln -s \S+ (~/\S+)/[^/\s]+", line)
    if link and f"mkdir -p {link.group(1)}" not in line.split("ln -s")[0]:
        problems.append(f"the README links into {link.group(1)} without making it first: {line.strip()}")

if problems:
    print(*problems, sep="\n\n", file=sys.stderr)
    sys.exit(1)
print(f"README.md holds the program's tables; all {len(read)} switches read by name are in them")
