"""Wine: the loader and server, booted prefixes, and the Windows program in a private copy of one."""
import os
import shutil
import subprocess
import time

from harness.common import START_TIMEOUT, STEP_TIMEOUT, Lines, fail, need_tool, poll, run_tool, say, stop_process, test_environ

# The project's folder: ./run's shell functions are in its scripts/.
ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def wine_loader():
    if os.access("/usr/lib/wine/wine64", os.X_OK):
        return "/usr/lib/wine/wine64"
    return shutil.which("wine64") or need_tool("wine")


def wine_server():
    if os.access("/usr/lib/wine/wineserver64", os.X_OK):
        return "/usr/lib/wine/wineserver64"
    return need_tool("wineserver")


def wine_mark():
    """The name a row's known difference gives this Wine by ("wine10" for Wine 10.0), from the
    loader's --version; None when it says no version."""
    done = subprocess.run([wine_loader(), "--version"], capture_output=True, text=True, timeout=60)
    major = done.stdout.strip().removeprefix("wine-").split(".")[0]
    return f"wine{major}" if major.isdigit() else None


def windows_program(argv):
    """The file name, in lower case, of the Windows program that a process of a Wine prefix runs,
    from its arguments: the first that names an .exe (Wine shows the program's path in place of
    its loader's, as a Windows or a Unix path); None for a process that runs none."""
    for arg in argv[:2]:
        name = arg.decode(errors="replace").replace("\\", "/").rsplit("/", 1)[-1].lower()
        if name.endswith(".exe"):
            return name
    return None


def wine_env(prefix, base=None):
    env = dict(base if base is not None else test_environ(), WINEPREFIX=prefix, WINEDEBUG="-all")
    # Neither Mono nor Gecko is needed; their installers would wait for a click.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    return env


def winpath(path):
    """A path of this machine as Windows programs of the prefix name it (Wine maps drive Z: to
    the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def stop_wineserver(prefix):
    """Ends every process of this prefix, and its server. The prefix is ours alone."""
    env = wine_env(prefix)
    subprocess.run([wine_server(), "-k"], env=env, capture_output=True, timeout=30)
    subprocess.run([wine_server(), "-w"], env=env, capture_output=True, timeout=30)


def apply_settings(prefix):
    """Wine's settings for our programs, as ./run applies them to its prefix (once per prefix),
    written to the prefix's files before anything copies them."""
    script = 'source "$1/scripts/common.sh"; qv_wine_settings "$2"'
    done = subprocess.run(["bash", "-c", script, "bash", ROOT, prefix], capture_output=True, timeout=300)
    if done.returncode != 0:
        fail(f"Wine's settings for the prefix {prefix}: {done.stderr.decode(errors='replace')[-2000:]}")
    if b"applied" in done.stdout:
        stop_wineserver(prefix)


def boot_prefix(prefix, settings=True):
    """A booted prefix; with `settings`, Wine's settings for our programs as ./run's prefix has
    them. Without, Wine's defaults, as in a prefix of the user's own."""
    if os.path.isfile(os.path.join(prefix, "system.reg")):
        if settings:
            apply_settings(prefix)
        say(f"Wine prefix {prefix} is ready")
        return
    # Booted aside and renamed into place, so that an interrupted boot is never taken for a
    # finished one. No display: nothing of the boot shows on anybody's screen.
    scratch = prefix + ".booting"
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    env = wine_env(scratch)
    env.pop("DISPLAY", None)
    started = time.monotonic()
    done = subprocess.run([wine_loader(), "wineboot", "-i"], env=env, capture_output=True, timeout=600)
    stop_wineserver(scratch)
    if done.returncode != 0 or not os.path.isfile(os.path.join(scratch, "system.reg")):
        fail(f"wineboot failed ({done.returncode}): {done.stderr.decode(errors='replace')[-2000:]}")
    if settings:
        apply_settings(scratch)
    os.rename(scratch, prefix)
    say(f"Wine prefix {prefix} booted in {time.monotonic() - started:.1f}s")


class WineProgram:
    """quorvane.exe of the Windows build, in a private copy of the booted prefix, so that each
    scenario has its own Wine server, desktop process and clipboard owner on its own display."""

    window_class = "quorvane.exe"

    def __init__(self, options, workdir):
        exe_dir = os.environ.get("QV_WIN_BIN_DIR") or options.exe_dir
        if not exe_dir:
            fail("needs the windows build: set QV_WIN_BIN_DIR to its bin folder (./test does)")
        self.exe = os.path.join(os.path.abspath(exe_dir), "quorvane.exe")
        for name in ("quorvane.exe", "QuorvaneDll.dll"):
            if not os.path.isfile(os.path.join(exe_dir, name)):
                fail(f"needs the windows build: no {name} in {exe_dir} (./test builds it)")
        if not os.path.isfile(os.path.join(options.prefix, "system.reg")):
            fail(f"the Wine prefix {options.prefix} is not booted: run the fixture test first")
        self.prefix = os.path.join(workdir, "wineprefix")
        shutil.rmtree(self.prefix, ignore_errors=True)
        shutil.copytree(options.prefix, self.prefix, symlinks=True)
        # Wine links the user's Pictures folder to the home of whoever booted the prefix: the
        # scenario's saved pictures stay in its own copy instead.
        users = os.path.join(self.prefix, "drive_c", "users")
        for user in os.listdir(users) if os.path.isdir(users) else []:
            pictures = os.path.join(users, user, "Pictures")
            if os.path.islink(pictures):
                os.unlink(pictures)
                os.makedirs(pictures)
        self.workdir = workdir
        self.log_path = os.path.join(workdir, "program.log")
        self.helpers = []
        self.server_log_path = os.path.join(workdir, "wineserver.log")
        self.proc = None
        self.server = None
        self.session = False

    def begin_session(self, env):
        """One Wine server for every start of the scenario, as a desktop session has it: started
        persistent before the first start, so that it does not end between two starts."""
        with open(self.server_log_path, "wb") as log:
            self.server = subprocess.Popen([wine_server(), "--foreground", "--persistent"],
                                           env=wine_env(self.prefix, env), stdin=subprocess.DEVNULL,
                                           stdout=log, stderr=log)

        def listening():
            if self.server.poll() is not None:
                fail(f"the session's Wine server ended at once (status {self.server.returncode})")
            # The server works in its own folder, where it makes its socket once it listens.
            return os.path.exists(f"/proc/{self.server.pid}/cwd/socket")
        poll("the session's Wine server to listen", listening)
        self.session = True
        say(f"session: Wine server {self.server.pid}")

    def require_session(self, what):
        server = getattr(self, "server", None)  # a second program of the faults cases has none
        if server is not None and server.poll() is not None:
            fail(f"the session's Wine server {server.pid} ended before {what}")

    def settle_keys(self, env):
        """Wine 10 keeps the key that ended the instance before held (its window went on the
        key-down, so X's release reached no window of Wine) until a window of Wine takes the
        focus, and then hands that window the key's release; the hook posts a release as it
        posts a press, so the next start would end at once on it. Between two starts a person's
        focus goes elsewhere: here to a window of another Windows program, on whose focus Wine
        sets the keys it holds to what X holds, before the next start. Without a session too:
        the Wine server of the first start lingers a few seconds after its last process, and the
        next start joins it."""
        if self.proc is None or self.proc.poll() is None:
            return
        xdotool = need_tool("xdotool")
        sink = self.start_helper(["settle", "30"], env, "settle")
        sink.lines.wait_for("READY", "the other program's window", START_TIMEOUT)
        holding = next((line for line in sink.lines.all if line.startswith("HOLDING")), "HOLDING")
        if holding != "HOLDING":
            def found():
                if sink.poll() is not None:
                    return [None]
                return run_tool([xdotool, "search", "--name", "^qv_settle$"], env, check=False).stdout.split()
            window = poll("the other program's X window", found)[0]
            if window is not None:
                run_tool([xdotool, "windowfocus", window], env, check=False)
        if not sink.lines.wait_end(START_TIMEOUT):
            fail(f"the other program did not end within {START_TIMEOUT}s of its focus")
        sink.wait(timeout=STEP_TIMEOUT)
        last = sink.lines.all[-1] if sink.lines.all else f"nothing (status {sink.returncode})"
        say(f"keys before the next start: Wine was holding {holding[len('HOLDING '):] or 'none'}; {last}")
        if last != "SETTLED":
            fail(f"Wine still holds keys of the last end for pressed: {last}")

    def start(self, argv, env):
        self.require_session("this start")
        self.settle_keys(env)
        with open(self.log_path, "ab") as log:
            self.proc = subprocess.Popen([wine_loader(), self.exe] + list(argv), env=wine_env(self.prefix, env),
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def start_run(self, argv, env, keeper):
        """Started as ./run starts it (its shell function, with the native clipboard keeper that
        ./run builds beside it)."""
        if not keeper or not os.access(keeper, os.X_OK):
            fail(f"needs the native clipboard keeper (the native build's quorvane-keeper): {keeper!r}")
        self.require_session("this start")
        self.settle_keys(env)
        script = 'source "$1/scripts/common.sh"; shift; qv_wine_exec "$@"'
        with open(self.log_path, "ab") as log:
            self.proc = subprocess.Popen(["bash", "-c", script, "_", ROOT, self.exe] + list(argv),
                                         env=dict(wine_env(self.prefix, env), QV_KEEPER=keeper),
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def start_helper(self, argv, env, name):
        """qv_winhelper.exe, a test program of the Windows build beside quorvane.exe, in this
        prefix (so in the session, when there is one). Its output is read by lines; it is ended
        with the program's prefix at the latest."""
        exe = os.path.join(os.path.dirname(self.exe), "qv_winhelper.exe")
        if not os.path.isfile(exe):
            fail(f"needs the windows build: no {exe} (./test builds it)")
        self.require_session(f"qv_winhelper {argv[0]}")
        err = open(os.path.join(self.workdir, f"{name}.err"), "ab")
        proc = subprocess.Popen([wine_loader(), exe] + list(argv), env=wine_env(self.prefix, env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err, text=True)
        err.close()
        proc.lines = Lines(proc.stdout)
        self.helpers.append(proc)
        return proc

    def wait_session_end(self, timeout):
        """Waits until the Wine server of the prefix has ended by itself."""
        run_tool([wine_server(), "-w"], wine_env(self.prefix), timeout=timeout)

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def exit_status(self):
        return self.proc.poll()

    def log_tail(self, size=1500):
        try:
            with open(self.log_path, "rb") as log:
                return log.read()[-size:].decode(errors="replace")
        except OSError:
            return ""

    def wait_exit(self, timeout):
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        return status

    def settings_path(self):
        """%APPDATA%\\quorvane\\quorvane.ini of the prefix's user."""
        users = os.path.join(self.prefix, "drive_c", "users")
        names = [u for u in os.listdir(users) if u != "Public" and os.path.isdir(os.path.join(users, u))]
        if len(names) != 1:
            fail(f"the Wine prefix has no one user folder: {names}")
        return os.path.join(users, names[0], "AppData", "Roaming", "quorvane", "quorvane.ini")

    def run_capture(self, argv, env):
        """The program run to its end with its standard output read, as from a shell."""
        done = run_tool([wine_loader(), self.exe] + list(argv), wine_env(self.prefix, env), timeout=120)
        return done.stdout.decode(errors="replace")

    def host_path(self, path):
        """Where a path of drive C (C:\\...) of this prefix lies on this machine."""
        drive, _, rest = path.partition(":")
        if drive.upper() != "C" or not rest.startswith("\\"):
            fail(f"{path!r} is not a path of drive C")
        return os.path.join(self.prefix, "drive_c", *filter(None, rest.split("\\")))

    def local_path(self, path):
        """A path that the program printed, on this machine."""
        return self.host_path(path) if len(path) > 2 and path[1] == ":" else path

    def install(self, folder):
        """Copies the program and its hook library into a folder of drive C."""
        target = self.host_path(folder)
        os.makedirs(target, exist_ok=True)
        for name in ("quorvane.exe", "QuorvaneDll.dll"):
            shutil.copy(os.path.join(os.path.dirname(self.exe), name), target)

    def start_typed(self, line, env):
        """Runs a command line exactly as typed at a command prompt, program path included: the
        project's launcher hands it to CreateProcess unchanged, with its quotes and blanks, whereas
        the loader would quote each of our arguments anew. The launcher waits for the program, so
        the process we hold ends with it."""
        launcher = os.path.join(os.path.dirname(self.exe), "qv_launch.exe")
        if not os.path.isfile(launcher):
            fail(f"needs the windows build: no {launcher} (./test builds it)")
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen([wine_loader(), launcher],
                                         env=dict(wine_env(self.prefix, env), QV_LAUNCH_LINE=line),
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def leftover_processes(self):
        """Processes of this prefix whose program is quorvane.exe. Under Wine every process runs
        the loader; the Windows program is the file its first argument names. Only that name
        counts, not the folder it lies in: the project may be cloned into a folder named like
        the program, and the test's own helpers run from there too."""
        marker = f"WINEPREFIX={self.prefix}".encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if marker not in f.read().split(b"\0"):
                        continue
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if windows_program(argv) == "quorvane.exe":
                found.append(f"{pid}: {b' '.join(argv).decode(errors='replace').strip()}")
        return found

    def close(self):
        if self.running():
            self.proc.kill()
            self.proc.wait()
        for helper in getattr(self, "helpers", []):
            stop_process(helper)
        stop_wineserver(self.prefix)
        if self.server is not None and self.server.poll() is None:
            stop_process(self.server)
        shutil.rmtree(self.prefix, ignore_errors=True)


RUNNERS = {"wine": WineProgram}
