"""A fresh Xvfb on the first free display number of the range (QV_E2E_DISPLAYS)."""
import os
import socket
import subprocess
import time

from harness.common import fail, need_tool, stop_process


def display_range():
    text = os.environ.get("QV_E2E_DISPLAYS", "100-299")
    first, _, last = text.partition("-")
    return range(int(first), int(last or first) + 1)


def accepts_connections(number):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(f"/tmp/.X11-unix/X{number}")
            return True
        except OSError:
            return False


def lock_holder(number):
    """The process id written in the display number's lock file, or None."""
    try:
        with open(f"/tmp/.X{number}-lock") as lock:
            return int(lock.read().strip())
    except (OSError, ValueError):
        return None


def display_taken(number):
    """True when a live X server holds the display number, by its lock or by its socket. A lock
    left by a server that died does not count: Xvfb clears such a lock itself."""
    pid = lock_holder(number)
    if pid is not None:
        try:
            os.kill(pid, 0)
            return True
        except ProcessLookupError:
            pass
        except PermissionError:
            return True
    return accepts_connections(number)


class XServer:
    """A fresh Xvfb on the first free display number of the range. Numbers that another server
    holds are passed over; when two scenarios race for one number, Xvfb itself refuses the
    second, which moves on to the next number. When every number is taken, it waits for one to
    come free."""

    def __init__(self, width, height, log, timeout=180):
        xvfb = need_tool("Xvfb")
        numbers = display_range()
        deadline = time.monotonic() + timeout
        while True:
            for number in numbers:
                if not display_taken(number) and self._start(xvfb, number, width, height, log):
                    return
            if time.monotonic() >= deadline:
                fail(f"no X display number from {numbers.start} to {numbers.stop - 1} came free "
                     f"within {timeout}s")
            time.sleep(0.5)

    def _start(self, xvfb, number, width, height, log, timeout=30):
        proc = subprocess.Popen(
            [xvfb, f":{number}", "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp",
             "-br", "-noreset"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        # Ours once the lock names this process (Xvfb locks the number before it listens),
        # ready once its socket takes connections.
        deadline = time.monotonic() + timeout
        while proc.poll() is None and time.monotonic() < deadline:
            if lock_holder(number) == proc.pid and accepts_connections(number):
                self.proc = proc
                self.display = f":{number}"
                self.env = dict(os.environ, DISPLAY=self.display)
                return True
            time.sleep(0.02)
        stop_process(proc)
        return False

    def close(self):
        stop_process(self.proc)


def keeper_processes(display):
    """Process ids of our clipboard keepers on the display."""
    marker = f"DISPLAY={display}".encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.basename(os.path.realpath(f"/proc/{pid}/exe")) != "quorvane-keeper":
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(pid)
        except OSError:
            continue
    return found
