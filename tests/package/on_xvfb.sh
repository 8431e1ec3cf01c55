#!/usr/bin/env bash
# on_xvfb.sh COMMAND [ARG...]: runs COMMAND on an Xvfb of its own, on the first display number
# that no X server holds (Xvfb picks it and tells it through -displayfd: a number taken by a
# server of the machine, of another root sharing the machine's abstract sockets, or of another
# test, is passed over). Exits with COMMAND's status; ends the Xvfb.
set -euo pipefail
say() { printf 'on_xvfb: %s\n' "$*" >&2; }
[[ $# -gt 0 ]] || { say "usage: on_xvfb.sh COMMAND [ARG...]"; exit 2; }

work=$(mktemp -d)
xvfb=
cleanup() {
  if [[ -n $xvfb ]]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
# Xvfb writes the number once it takes connections.
for _ in $(seq 300); do
  [[ -s $work/display ]] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
display=$(head -n 1 "$work/display" 2>/dev/null || true)
[[ $display =~ ^[0-9]+$ ]] || { say "Xvfb did not come up"; cat "$work/xvfb.log" >&2; exit 1; }
status=0
DISPLAY=:$display "$@" || status=$?
say "$* on Xvfb :$display: exit status $status"
exit "$status"
