#!/usr/bin/env python3
"""Fails when the README does not list every switch and default key that the code knows, so that
the two cannot drift apart."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
readme = (root / "README.md").read_text(encoding="utf-8")
options = (root / "app" / "Options.cpp").read_text(encoding="utf-8")
dialog = (root / "overlay" / "OverlayDlg.cpp").read_text(encoding="utf-8")
key_commands = (root / "overlay" / "KeyCommand.h").read_text(encoding="utf-8")

switches = set(re.findall(r'HasSwitch\("([^"]+)"\)', options))
switches |= set(re.findall(r'\{"(P[a-z]+)", &COverlayDlg::', options))
switches |= set(re.findall(r'\{"(P[a-z]+)", &EditKeys::', options))
keys = set(re.findall(r"m_ch[A-Za-z]+Key\('(.)'\)", dialog))
# The editing keys are held with Control, redo with Control and Shift.
edit_keys = {("Ctrl+Shift+" if name == "redo" else "Ctrl+") + key
             for name, key in re.findall(r"signed char (\w+) = '(.)';", key_commands)}

missing = []
if len(switches) < 15:
    missing.append(f"only {len(switches)} switches found in app/Options.cpp: the check is out of date")
if len(keys) < 8:
    missing.append(f"only {len(keys)} default keys found in overlay/OverlayDlg.cpp: the check is out of date")
for name in sorted(switches):
    if not re.search(r"`-" + re.escape(name) + r"[`:]", readme):
        missing.append(f"switch -{name}")
if len(edit_keys) < 4:
    missing.append(f"only {len(edit_keys)} editing keys found in overlay/KeyCommand.h: the check is out of date")
for key in sorted(keys | edit_keys):
    if not re.search(r"^\| `" + re.escape(key) + r"` \|", readme, re.MULTILINE):
        missing.append(f"key {key}")
if missing:
    print("README.md does not document:", *missing, sep="\n  ", file=sys.stderr)
    sys.exit(1)
print(f"README.md documents all {len(switches)} switches and {len(keys | edit_keys)} default keys")
