"""Failures, waits with a deadline, external tools and a process's output read by lines."""
import os
import queue
import shutil
import subprocess
import threading
import time

# Generous: a first Wine start in a fresh prefix on a loaded two-core machine takes a while.
START_TIMEOUT = 90
STEP_TIMEOUT = 15


# What a desktop session hands to the programs started in it, and that would take a program
# under test past the test's own X server: from a terminal of a Wayland desktop the native
# program would open the user's compositor.
SESSION_VARIABLES = ("WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QV_BACKEND")


def test_environ(**extra):
    """The environment of the tests' programs: this one, without the desktop session's display
    servers, with extra's variables."""
    env = {k: v for k, v in os.environ.items() if k not in SESSION_VARIABLES}
    env.update(extra)
    return env


class Failure(Exception):
    pass


def fail(message):
    raise Failure(message)


def say(message):
    print(message, flush=True)


def poll(what, probe, timeout=STEP_TIMEOUT):
    """Calls probe until it returns something true, or fails after timeout seconds. probe may
    raise Failure to stop early."""
    deadline = time.monotonic() + timeout
    delay = 0.05
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            fail(f"timed out after {timeout}s waiting for {what}")
        time.sleep(delay)
        delay = min(delay * 2, 0.5)


def need_tool(name):
    path = shutil.which(name)
    if not path:
        fail(f"needs the program '{name}' on PATH (./test installs it)")
    return path


def run_tool(argv, env, timeout=STEP_TIMEOUT, check=True):
    try:
        done = subprocess.run(argv, env=env, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        fail(f"'{' '.join(argv)}' did not finish within {timeout}s")
    if check and done.returncode != 0:
        fail(f"'{' '.join(argv)}' failed ({done.returncode}): {done.stderr.decode(errors='replace').strip()}")
    return done


class Lines:
    """Collects the output lines of a helper on a thread, so that waits can have deadlines."""

    def __init__(self, stream, on_line=None):
        self._queue = queue.Queue()
        self._on_line = on_line
        self.all = []
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in stream:
            line = line.rstrip("\n")
            self.all.append(line)
            if self._on_line:
                self._on_line(line)
            self._queue.put(line)
        self._queue.put(None)

    def wait_end(self, timeout):
        """Waits, at most `timeout` seconds, until the reader has seen the end of the output."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if self._queue.get(timeout=0.1) is None:
                    return True
            except queue.Empty:
                pass
        return False

    def wait_for(self, wanted, what, timeout=STEP_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                fail(f"timed out after {timeout}s waiting for {what}")
            try:
                line = self._queue.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                fail(f"{what}: the helper ended without saying {wanted}")
            if line == wanted:
                return


def stop_process(proc, grace=5):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
