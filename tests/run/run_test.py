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
      its own; a start that has to build says so first, on stderr and as a desktop notification
      (a notify-send of the test's own). Then `cmake --install` into a prefix, moved elsewhere:
      the program runs from there.
  run_test.py packages --work DIR
      qv_ensure_packages without root, with stand-ins for id, sudo and apt-get: a sudo that
      refuses, or one that cannot ask for a password without a terminal, is told as such, with
      what to do, and apt-get never runs; a sudo that needs no password installs; a failing
      apt-get is told as apt-get's. And qv_ctest names the tests that failed and their log.
  run_test.py installed-check --work DIR
      The package check of ./run and ./test (after ./test installed every group): on this
      machine it finds nothing missing and runs neither apt-get nor sudo; on the package
      records of Debian 12 and 13 (their names for the same libraries, renamed ones that
      provide the old name, alternatives, held and removed packages) it lists what is missing
      and installs the name that the release has.
"""
import argparse
import os
import pty
import shutil
import subprocess
import sys
import time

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
        # A session bus as far as ./run can tell, and a notify-send that writes down what it shows.
        tools = os.path.join(options.work, "tools")
        shown = os.path.join(options.work, "notified")
        stand_in(tools, "notify-send", f'printf "%s\\n" "$*" >> {shown}')
        env = dict(x.env, QV_RUNNER="native", PATH=tools + os.pathsep + x.env.get("PATH", os.defpath),
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(options.work, "no-bus"))
        env.pop("QV_NOTIFY", None)
        start_and_end([link, "-exit"], env, "the first ./run, which may build")
        # A start after a change (here the program itself is gone) builds, and says so first.
        os.remove(os.path.join(ROOT, "build", "program", "bin", "quorvane"))
        if os.path.exists(shown):
            os.remove(shown)
        said = start_and_end([link, "-exit"], env, "./run with the program to link again")
        notice = "quorvane-run: building first"
        if notice not in said or said.index(notice) > said.find("Linking"):
            e2e.fail(f"./run that had to build did not say '{notice}' before building: {said.strip()[-600:]}")
        notified = e2e.poll("the notification of the build", lambda: os.path.exists(shown) and open(shown).read())
        if "building first" not in notified:
            e2e.fail(f"the notification of the build reads: {notified!r}")
        os.remove(shown)
        again = start_and_end([link, "-exit"], env, "./run with nothing to build")
        if again:
            e2e.fail(f"./run printed this with nothing to build: {again.strip()[-600:]}")
        if os.path.exists(shown):
            e2e.fail(f"./run with nothing to build sent a notification: {open(shown).read()!r}")
        e2e.say("./run through a link: a start that built said so first, on stderr and in a notification;"
                " the next start printed and showed nothing and ended with status 0")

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


def stand_in(folder, name, body):
    """A command of the test's own in folder, which goes before the real ones on PATH."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)


def packages(options):
    shutil.rmtree(options.work, ignore_errors=True)
    tools = os.path.join(options.work, "tools")
    calls = os.path.join(options.work, "calls")
    listed = os.path.join(options.work, "packages.txt")
    os.makedirs(options.work)
    with open(listed, "w") as f:
        f.write("[native-run]\nqv-no-such-package-a\nqv-no-such-package-b\n")
    # Each stand-in writes its arguments down; sudo and apt-get do what the case says.
    stand_in(tools, "id", 'if [ "$1" = -u ]; then echo "${QV_TEST_UID:-1000}"; else exec /usr/bin/id "$@"; fi')
    stand_in(tools, "apt-get", f'echo "apt-get $*" >> {calls}\n'
             'case "$QV_TEST_APT $*" in fails*" update "*) exit 100 ;; esac')
    stand_in(tools, "sudo", f'echo "sudo $*" >> {calls}\n'
             'case "$QV_TEST_SUDO" in\n'
             '  password) [ "$1" = -n ] && { echo "sudo: a password is required" >&2; exit 1; } ;;\n'
             '  refuses) echo "Sorry, user u may not run sudo on this host." >&2; exit 1 ;;\n'
             'esac\n'
             '[ "$1" = -n ] && shift\n[ "$1" = -v ] && exit 0\nexec "$@"')
    script = ('source "$1/scripts/common.sh"; QV_PACKAGES_FILE=$2; '
              'if [[ $3 == ctest ]]; then qv_ctest "$4" "native tests failed"; else qv_ensure_packages native-run; fi')
    base = dict(os.environ, PATH=tools + os.pathsep + os.environ.get("PATH", os.defpath), QV_NOTIFY="0")
    base.pop("QV_RUNNER", None)
    what = "needs to install 2 Debian packages (qv-no-such-package-a qv-no-such-package-b)"
    # (name, terminal on stdin, sudo, apt-get, status, texts the message must hold, calls wanted)
    cases = [
        ("no terminal, sudo wants a password", False, "password", "works", 1,
         [what, "sudo: a password is required", "run `bash` once in a terminal"], ["sudo -n true"]),
        ("no terminal, sudo needs none", False, "free", "works", 0, ["installing:"],
         ["sudo -n true", "sudo -n env DEBIAN_FRONTEND=noninteractive apt-get", "apt-get -o DPkg::Lock::Timeout=900 update -q",
          "apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends qv-no-such-package-a qv-no-such-package-b"]),
        ("a terminal, sudo refuses", True, "refuses", "works", 1,
         ["Sorry, user u may not run sudo", "sudo refused: " + what], ["sudo -v"]),
        ("a terminal, apt-get update fails", True, "free", "fails", 1,
         ["apt-get update failed", what], ["sudo -v", "sudo env DEBIAN_FRONTEND=noninteractive apt-get"]),
    ]
    failures = 0
    for name, terminal, sudo, apt, status, texts, wanted in cases:
        if os.path.exists(calls):
            os.remove(calls)
        env = dict(base, QV_TEST_SUDO=sudo, QV_TEST_APT=apt)
        primary, secondary = pty.openpty() if terminal else (None, None)
        try:
            done = subprocess.run(["bash", "-c", script, "bash", ROOT, listed], env=env, capture_output=True,
                                  stdin=secondary if terminal else subprocess.DEVNULL, timeout=60)
        finally:
            for fd in (primary, secondary):
                if fd is not None:
                    os.close(fd)
        said = done.stderr.decode(errors="replace")
        made = open(calls).read().splitlines() if os.path.exists(calls) else []
        problems = [f"status {done.returncode}, not {status}"] if done.returncode != status else []
        problems += [f"no '{text}' in what it said" for text in texts if text not in said]
        problems += [f"no call starting '{call}'" for call in wanted if not any(c.startswith(call) for c in made)]
        if status != 0 and any(c.startswith("apt-get") for c in made) and apt == "works":
            problems.append("apt-get ran")
        if problems:
            failures += 1
            e2e.say(f"FAILED: {name}: {'; '.join(problems)}\n  it said: {said.strip()}\n  calls: {made}")
        else:
            e2e.say(f"{name}: {said.strip().splitlines()[-1]}")

    # qv_ctest on a project of one passing and two failing tests.
    project = os.path.join(options.work, "ctest")
    os.makedirs(project)
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.16)\nproject(t NONE)\nenable_testing()\n"
                "add_test(NAME passes COMMAND true)\nadd_test(NAME fails.first COMMAND false)\n"
                "add_test(NAME fails.second COMMAND false)\n")
    build = os.path.join(project, "build")
    subprocess.run(["cmake", "-S", project, "-B", build], check=True, capture_output=True)
    # A list left from an earlier run must not be reported again.
    os.makedirs(os.path.join(build, "Testing", "Temporary"))
    with open(os.path.join(build, "Testing", "Temporary", "LastTestsFailed.log"), "w") as f:
        f.write("9:stale.test\n")
    done = subprocess.run(["bash", "-c", script, "bash", ROOT, listed, "ctest", build], env=base,
                          capture_output=True, timeout=120)
    tail = done.stderr.decode(errors="replace")
    tail = tail[tail.find("bash: the tests that failed"):]
    want = ["bash: the tests that failed (2):\n  fails.first\n  fails.second\n",
            os.path.join(build, "Testing", "Temporary", "LastTest.log"), "native tests failed"]
    missing = [text for text in want if text not in tail]
    if done.returncode != 1 or missing or "stale.test" in tail:
        failures += 1
        e2e.say(f"FAILED: qv_ctest: status {done.returncode}, missing {missing}: {tail.strip()}")
    else:
        e2e.say("qv_ctest names the two failed tests and the log")
    return 1 if failures else 0


def write_stub(path, text):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + text)
    os.chmod(path, 0o755)


def shell(work, script, *args, path_first=None):
    """Runs script with scripts/common.sh sourced, the stubs of path_first ahead on PATH."""
    env = dict(os.environ)
    if path_first:
        env["PATH"] = path_first + os.pathsep + env["PATH"]
    return subprocess.run(["bash", "-c", 'source "$1/scripts/common.sh"; shift; ' + script, "_", ROOT] + list(args),
                          env=env, cwd=work, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)


# Package records as dpkg-query prints them (status, package, provides), and the names that each
# release's package lists have: Debian 12 and Debian 13 with the same libraries installed.
RECORDS = {
    "bookworm": ("ii  libpng16-16, \n"
                 "ii  libclang-rt-14-dev, \n"
                 "ii  libclang-rt-dev, \n"
                 "hi  cmake, \n"
                 "rc  xclip, \n"
                 "ii  wine64, wine64-abi (= 8.0)\n",
                 "libpng16-16 libclang-rt-dev cmake xclip wine64"),
    "trixie": ("ii  libpng16-16t64, libpng16-16 (= 1.6.48-1)\n"
               "ii  libclang-rt-19-dev, \n"
               "ii  libclang-rt-dev, \n"
               "hi  cmake, \n"
               "un  xclip, \n"
               "ii  wine64, \n",
               "libpng16-16t64 libclang-rt-dev cmake xclip wine64"),
}


def installed_check(options):
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    failures = []

    # This machine, which ./test has given every group: nothing to install, no apt-get, no sudo.
    stubs = os.path.join(options.work, "stubs")
    os.makedirs(stubs)
    called = os.path.join(options.work, "called")
    for name in ("apt-get", "sudo"):
        write_stub(os.path.join(stubs, name), f'echo "{name} $*" >>"{called}"; exit 1\n')
    done = shell(options.work, "qv_ensure_packages", path_first=stubs)
    if done.returncode != 0 or os.path.exists(called):
        ran = open(called).read().strip() if os.path.exists(called) else "nothing"
        failures.append(f"this machine has every group, yet the check ran {ran!r} "
                        f"(status {done.returncode}): {(done.stdout + done.stderr).strip()[-600:]}")
    started = time.monotonic()
    rounds = 20
    shell(options.work, 'for i in $(seq "$1"); do qv_missing_packages >/dev/null; done', str(rounds))
    e2e.say(f"the check of every group on this machine: {(time.monotonic() - started) * 1000 / rounds:.1f} ms"
            f" a call ({rounds} calls in one shell)")

    # The same list on each release's records.
    listed = os.path.join(options.work, "packages.txt")
    with open(listed, "w") as f:
        f.write("[a]\n# a library renamed\nlibpng16-16t64 | libpng16-16\nlibclang-rt-dev\n"
                "[b]\ncmake\nxclip\nwine64\nlibpng16-16\n")
    for release, (records, known) in RECORDS.items():
        stubs = os.path.join(options.work, release)
        os.makedirs(stubs)
        write_stub(os.path.join(stubs, "dpkg-query"), f"printf '{records}'\n")
        # apt-cache policy NAME...: a block for each name with a candidate.
        write_stub(os.path.join(stubs, "apt-cache"),
                     f'shift; for n in "$@"; do case " {known} " in *" $n "*) '
                     'printf "%s:\\n  Installed: (none)\\n  Candidate: 1.0\\n" "$n";; esac; done\n')
        done = shell(options.work, 'QV_PACKAGES_FILE=$1; echo "a: $(qv_missing_packages a | tr "\\n" " ")"; '
                     'echo "all: $(qv_missing_packages | tr "\\n" " ")"; '
                     'echo "chosen: $(qv_choose_packages "libpng16-16t64|libpng16-16" xclip "gone-a|gone-b" | tr "\\n" " ")"',
                     listed, path_first=stubs)
        got = done.stdout.strip().splitlines()
        want = ["a: ", "all: xclip ",
                "chosen: " + ("libpng16-16t64" if release == "trixie" else "libpng16-16") + " xclip gone-b"]
        if got != want:
            failures.append(f"{release}: {got} (stderr {done.stderr.strip()!r}), expected {want}")
        else:
            e2e.say(f"{release}: the renamed library counts as installed, the removed one is missing; "
                    f"chosen {want[2][8:].strip()}")
    for failure in failures:
        e2e.say(f"FAILED: {failure}")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["wine-command-line", "native", "packages", "installed-check"])
    parser.add_argument("--prefix", help="the shared, booted Wine prefix")
    parser.add_argument("--work", required=True, help="a folder of this test's own")
    parser.add_argument("--exe-dir", default="", help="bin folder of the windows build (QV_WIN_BIN_DIR wins)")
    options = parser.parse_args()
    options.work = os.path.abspath(options.work)
    try:
        return {"wine-command-line": wine_command_line, "native": native, "packages": packages,
                "installed-check": installed_check}[options.command](options)
    except e2e.Failure as failure:
        e2e.say(f"FAILED: {failure}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
