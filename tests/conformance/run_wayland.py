#!/usr/bin/env python3
"""Runs the Wayland backend's conformance program on a headless sway of its own, as the Wayland
end-to-end tests start one (wl_session.py: the compositor and the program as one unprivileged
user); its output is the table, its exit status the verdict.

  run_wayland.py PROGRAM HELPERS WORKDIR    (HELPERS: the folder of wl_pattern, wl_drive, wl_screen)
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wayland"))
import wl_session  # noqa: E402


def main(program, helpers, work):
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "sway.log"), "wb") as log:
        session = wl_session.Sway(640, 480, helpers, log=log)
        try:
            # The session's user reads only the session's own folder.
            copy = os.path.join(session.bin, os.path.basename(program))
            shutil.copy2(program, copy)
            done = session.run([copy], timeout=240, check=False)
            sys.stdout.write(done.stdout.decode(errors="replace"))
            sys.stdout.write(done.stderr.decode(errors="replace"))
            return done.returncode
        finally:
            session.close()


if __name__ == "__main__":
    try:
        sys.exit(main(*sys.argv[1:4]))
    except (wl_session.SessionError, subprocess.SubprocessError) as failure:
        print(f"FAILED: {failure}")
        sys.exit(1)
