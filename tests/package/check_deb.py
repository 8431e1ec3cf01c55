#!/usr/bin/env python3
"""Builds the native .deb with CPack and reads it back: the control fields, every file a user
needs at its place (program, hook library, clipboard keeper, the link on PATH, desktop entry,
one hicolor icon per 32-bit image of the icon group, the manual page of this build, the
copyright file made from LICENSE, a changelog whose latest entry is this version), and the
unpacked program started through its link, which must find its library beside it and not in the
build tree. lintian must find no error in the package, nor the warnings it once had (long
description lines, ldconfig in maintainer scripts), and desktop-file-validate nothing at all in
the desktop entry.

    check_deb.py --build-dir DIR --source DIR --work DIR --cpack CPACK --version V"""
import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kwargs).stdout


def main():
    parser = argparse.ArgumentParser()
    for name in ("--build-dir", "--source", "--work", "--cpack", "--version"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    problems = []

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    made = subprocess.run([args.cpack, "-G", "DEB", "--config",
                           os.path.join(args.build_dir, "CPackConfig.cmake"), "-B", args.work],
                          capture_output=True, text=True)
    if made.returncode != 0:
        sys.exit(f"cpack failed:\n{made.stdout[-3000:]}\n{made.stderr[-3000:]}")
    debs = [name for name in os.listdir(args.work) if name.endswith(".deb")]
    if debs != [f"quorvane_{args.version}_amd64.deb"]:
        sys.exit(f"expected one quorvane_{args.version}_amd64.deb, cpack made {debs}")
    deb = os.path.join(args.work, debs[0])

    info = run(["dpkg-deb", "-I", deb])
    fields = dict(re.findall(r"^ ([A-Za-z-]+): (.*)$", info, re.MULTILINE))
    for key, want in (("Package", "quorvane"), ("Version", args.version), ("Architecture", "amd64"),
                      ("Section", "graphics")):
        if fields.get(key) != want:
            problems.append(f"control field {key} is {fields.get(key)!r}, not {want!r}")
    depends = fields.get("Depends", "")
    for lib in ("libc6", "libx11-6", "libxext6", "libxcursor1", "libxdamage1", "libxrandr2",
                "libxinerama1", "libpng16-16", "libexpat1", "libwayland-client0", "libxkbcommon0",
                "libcairo2", "libsystemd0"):
        if not re.search(rf"(^|, ){re.escape(lib)}( |,|$)", depends):
            problems.append(f"Depends lacks {lib}: {depends!r}")

    # dpkg-deb -c: mode, owner, size, date, time, path [-> target]
    entries = {}
    for line in run(["dpkg-deb", "-c", deb]).splitlines():
        mode, _owner, _size, _date, _time, rest = line.split(None, 5)
        path, _, target = rest.partition(" -> ")
        entries[path.removeprefix(".")] = (mode, target)
    sizes = re.findall(r"--width=(\d+) --height=\d+ --bit-depth=32",
                       run(["icotool", "-l", os.path.join(args.source, "res", "quorvane.ico")]))
    if not sizes:
        problems.append("icotool lists no 32-bit image in res/quorvane.ico")
    wanted = {
        "/usr/bin/quorvane": "l",
        "/usr/lib/quorvane/quorvane": "-",
        "/usr/lib/quorvane/libQuorvaneDll.so": "-",
        "/usr/lib/quorvane/quorvane-keeper": "-",
        "/usr/lib/quorvane/quorvane-wayland.so": "-",
        "/usr/share/applications/quorvane.desktop": "-",
        "/usr/share/man/man1/quorvane.1.gz": "-",
        "/usr/share/doc/quorvane/README.md": "-",
        "/usr/share/doc/quorvane/copyright": "-",
        "/usr/share/doc/quorvane/changelog.gz": "-",
        **{f"/usr/share/icons/hicolor/{s}x{s}/apps/quorvane.png": "-" for s in sizes},
    }
    for path, kind in wanted.items():
        if path not in entries:
            problems.append(f"the package lacks {path}")
        elif entries[path][0][0] != kind:
            problems.append(f"{path} has the mode {entries[path][0]}")
    if entries.get("/usr/bin/quorvane", ("", ""))[1] != "../lib/quorvane/quorvane":
        problems.append(f"/usr/bin/quorvane links to {entries.get('/usr/bin/quorvane')}")
    for program in ("quorvane", "quorvane-keeper"):
        if entries.get(f"/usr/lib/quorvane/{program}", ("",))[0][3:4] != "x":
            problems.append(f"{program} is not executable")
    for path in entries:
        if path != "/" and not path.startswith("/usr"):
            problems.append(f"the package puts {path} outside /usr")

    root = os.path.join(args.work, "root")
    run(["dpkg-deb", "-x", deb, root])
    dynamic = run(["readelf", "-d", os.path.join(root, "usr/lib/quorvane/quorvane")])
    runpath = re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library (?:runpath|rpath): \[(.*)\]", dynamic)
    if any(part.startswith("/") for entry in runpath for part in entry.split(":")):
        problems.append(f"the program's RUNPATH names an absolute folder: {runpath}")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "LD_LIBRARY_PATH")}
    started = subprocess.run([os.path.join(root, "usr/bin/quorvane"), "--version"], env=env,
                             capture_output=True, text=True, timeout=30)
    if (started.returncode, started.stdout) != (0, f"quorvane {args.version}\n"):
        problems.append(f"the unpacked program through its link: status {started.returncode}, "
                        f"out {started.stdout!r}, errors {started.stderr[-500:]!r}")

    with gzip.open(os.path.join(root, "usr/share/man/man1/quorvane.1.gz"), "rt") as page:
        packed = page.read()
    if packed != run([os.path.join(args.build_dir, "bin", "qv_docs"), "man"]):
        problems.append("the packed manual page is not the one this build's table makes")

    with open(os.path.join(root, "usr/share/applications/quorvane.desktop")) as entry:
        desktop = dict(re.findall(r"^([A-Za-z]+)=(.*)$", entry.read(), re.MULTILINE))
    if desktop.get("Exec", "").split()[0:1] != ["quorvane"] or desktop.get("Icon") != "quorvane":
        problems.append(f"the desktop entry starts {desktop.get('Exec')!r} with icon {desktop.get('Icon')!r}")

    with open(os.path.join(root, "usr/share/doc/quorvane/copyright")) as f:
        copyright_file = f.read()
    with open(os.path.join(args.source, "LICENSE")) as f:
        licence = f.read()
    holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.MULTILINE)
    if not holder or f"\nCopyright: {holder.group(1)}\n" not in copyright_file:
        problems.append(f"the copyright file does not name LICENSE's holder: {copyright_file[:300]!r}")
    # The licence's text, as the copyright file's paragraph holds it.
    body = "\n".join(" " + (line or ".") for line in licence.split("\n\n", 2)[2].strip().splitlines())
    if body not in copyright_file:
        problems.append("the copyright file does not hold LICENSE's text")
    with gzip.open(os.path.join(root, "usr/share/doc/quorvane/changelog.gz"), "rt") as f:
        latest = f.readline()
    if not latest.startswith(f"quorvane ({args.version}) "):
        problems.append(f"the changelog's latest entry is not version {args.version}: {latest.strip()!r}")
    # The libraries are private: no maintainer script is needed to run ldconfig for them.
    for script in ("postinst", "postrm"):
        if re.search(rf"^\s+\d+ bytes,\s+\d+ lines\s+\*?\s+{script}\b", info, re.MULTILINE):
            problems.append(f"the package has a {script}: {info[-400:]}")

    # What Debian's own checkers say. Both are in the tests group of scripts/packages.txt.
    for tool in ("lintian", "desktop-file-validate"):
        if not shutil.which(tool):
            problems.append(f"no {tool}: ./test installs it (scripts/packages.txt)")
    if shutil.which("lintian"):
        said = subprocess.run(["lintian", "--no-tag-display-limit", deb], capture_output=True, text=True,
                              timeout=240)
        hints = [line for line in said.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        once = ("extended-description-line-too-long", "maintscript-calls-ldconfig")
        bad = [line for line in hints if line.startswith("E: ") or any(tag in line for tag in once)]
        if bad or said.returncode not in (0, 1) or (said.returncode == 1 and not hints):
            problems.append(f"lintian (status {said.returncode}):\n" + (said.stdout + said.stderr).strip())
        else:
            print(f"lintian: no error; {len(hints)} warning(s){': ' if hints else ''}" + "; ".join(hints))
    if shutil.which("desktop-file-validate"):
        said = subprocess.run(["desktop-file-validate", os.path.join(root, "usr/share/applications/quorvane.desktop")],
                              capture_output=True, text=True)
        if said.returncode != 0 or (said.stdout + said.stderr).strip():
            problems.append(f"desktop-file-validate: {(said.stdout + said.stderr).strip()}")

    if problems:
        print(*problems, sep="\n", file=sys.stderr)
        sys.exit(1)
    print(f"{debs[0]}: {len(entries)} entries, Depends: {depends}")


if __name__ == "__main__":
    main()
