#!/usr/bin/env python3
"""--help, -h, /?, --version and --print-config of the native program: each prints its text and exits 0 without
connecting to the X server, with no display at all and with a display that would accept the
connection. The display is a socket of this script on a free display number, so that a
connection shows; a start without these switches must connect to it (the control row).

    early_request.py --exe PATH --version V"""
import argparse
import os
import socket
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e  # noqa: E402  the free-display search


class ListeningDisplay:
    """The Unix sockets where an X server of display :N would listen (the abstract one, which
    the X library tries first, and the one in /tmp/.X11-unix), and the display's lock, so that
    no other harness takes the number meanwhile. It accepts and counts connections and closes
    each at once, so that a client's XOpenDisplay fails quickly. A number whose abstract socket
    is still held (a server of another test that is going away after its lock and socket file)
    is skipped: the client would reach that server instead of this one."""

    def __init__(self):
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        for number in e2e.display_range():
            lock = f"/tmp/.X{number}-lock"
            try:
                fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
            except FileExistsError:
                continue
            os.write(fd, b"%10d\n" % os.getpid())
            os.close(fd)
            path = f"/tmp/.X11-unix/X{number}"
            if os.path.exists(path) and e2e.accepts_connections(number):
                os.unlink(lock)
                continue
            abstract = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                abstract.bind("\0" + path)
            except OSError:
                abstract.close()
                os.unlink(lock)
                continue
            if os.path.exists(path):
                os.unlink(path)
            named = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            named.bind(path)
            self.socks = [abstract, named]
            self.number, self.lock, self.path = number, lock, path
            self._count = 0
            self._guard = threading.Lock()
            for sock in self.socks:
                sock.listen(8)
                threading.Thread(target=self._serve, args=(sock,), daemon=True).start()
            return
        e2e.fail("no free display number")

    def _serve(self, sock):
        while True:
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            with self._guard:
                self._count += 1
            conn.close()

    def connections(self):
        """The connections since the last call."""
        with self._guard:
            count, self._count = self._count, 0
        return count

    def close(self):
        for sock in self.socks:
            sock.shutdown(socket.SHUT_RDWR)
            sock.close()
        os.unlink(self.path)
        os.unlink(self.lock)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    problems = []
    display = ListeningDisplay()
    try:
        texts = {}
        rows = [("--help", "usage"), ("-h", "usage"), ("/?", "usage"), ("-color:1,2,3 --HELP", "usage"),
                ("--version --help", "usage"), ("--version", "version"), ("-start --Version", "version"),
                ("--no-config --print-config", "settings"), ("-Pred:E --no-config --PRINT-CONFIG", "settings E")]
        for line, kind in rows:
            plain = e2e.test_environ()
            plain.pop("DISPLAY", None)
            for where, env in (("no DISPLAY", plain),
                               ("a listening display", e2e.test_environ(DISPLAY=f":{display.number}"))):
                done = subprocess.run([args.exe, *line.split()], env=env, capture_output=True,
                                      text=True, timeout=30)
                seen = display.connections()
                what = f"quorvane {line} with {where}"
                if done.returncode != 0 or done.stderr:
                    problems.append(f"{what}: status {done.returncode}, errors {done.stderr!r}")
                if seen:
                    problems.append(f"{what}: connected to the X server {seen} time(s)")
                texts.setdefault(kind, set()).add(done.stdout)
        usage = texts["usage"]
        if len(usage) != 1 or not next(iter(usage)).startswith("Usage: quorvane"):
            problems.append(f"the help requests printed {len(usage)} different texts: {usage!r:.300}")
        if texts["version"] != {f"quorvane {args.version}\n"}:
            problems.append(f"--version printed {texts['version']!r}")
        for kind, line in (("settings", "Pred = R"), ("settings E", "Pred = E")):
            printed = texts[kind]
            if len(printed) != 1 or line not in next(iter(printed)).splitlines():
                problems.append(f"--print-config printed {len(printed)} texts without {line!r}: {printed!r:.300}")

        # The control: an ordinary start does connect, and ends when the server hangs up.
        done = subprocess.run([args.exe, "-start"], env=e2e.test_environ(DISPLAY=f":{display.number}"),
                              capture_output=True, text=True, timeout=30)
        if display.connections() == 0 or done.returncode == 0:
            problems.append(f"an ordinary start did not try the display (status {done.returncode}): "
                            "the check cannot see a connection")
    finally:
        display.close()
    if problems:
        print(*problems, sep="\n", file=sys.stderr)
        sys.exit(1)
    print(f"{len(rows)} requests answered without a display and without connecting to one")


if __name__ == "__main__":
    main()
