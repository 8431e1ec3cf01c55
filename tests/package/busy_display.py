#!/usr/bin/env python3
"""on_xvfb.sh (the X server of fresh_root_deb.sh) with the low display numbers taken: it must pass
over them and start the program on a free one. The numbers 0 to 7 are held as an X server of
another root on the same machine holds them, by the abstract socket alone (no lock file, no
socket file in this root's /tmp); a number that some server already holds stays as it is."""
import argparse
import os
import re
import socket
import subprocess
import sys

HELD = range(0, 8)


def hold(number):
    """A listening socket on the display's abstract address, or None when it is taken already."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        sock.bind(f"\0/tmp/.X11-unix/X{number}")
    except OSError:
        sock.close()
        return None
    sock.listen(1)
    return sock


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="the native quorvane")
    options = parser.parse_args()
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "on_xvfb.sh")
    held = {number: sock for number in HELD if (sock := hold(number)) is not None}
    try:
        print(f"busy_display: holding displays {sorted(held)} of {HELD.start}-{HELD.stop - 1} "
              "(the others were taken already)", file=sys.stderr)
        done = subprocess.run(["bash", script, "timeout", "60", options.program, "-exit"],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    finally:
        for sock in held.values():
            sock.close()
    said = done.stderr.decode(errors="replace")
    sys.stderr.write(said)
    found = re.search(r"on Xvfb :(\d+): exit status (\d+)", said)
    if done.returncode != 0 or not found:
        print(f"busy_display: FAILED: on_xvfb.sh ended with status {done.returncode}", file=sys.stderr)
        return 1
    # A number that another server held when the test began may have come free since (other
    # roots on the machine start and end servers all the time): only the test's own must be
    # passed over.
    if int(found.group(1)) in held:
        print(f"busy_display: FAILED: the program ran on :{found.group(1)}, a display that was taken",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
