# shellcheck shell=bash
# Shared by ./run and ./test: installing what is missing, building a preset, the Wine prefix.
# Source it; it defines functions and a few variables and runs nothing.

QV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QV_PACKAGES_FILE=$QV_ROOT/scripts/packages.txt
QV_WINE_PREFIX=${QV_WINE_PREFIX:-${XDG_DATA_HOME:-$HOME/.local/share}/quorvane/wineprefix}

qv_say() { printf '%s: %s\n' "${0##*/}" "$*" >&2; }
qv_die() { qv_say "$*"; exit 1; }

qv_packages() { sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$QV_PACKAGES_FILE"; }

# Lists the packages of the file that dpkg does not have fully installed.
qv_missing_packages() {
  local pkg status
  for pkg in $(qv_packages); do
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
    [[ $status == ii* ]] || echo "$pkg"
  done
}

qv_ensure_packages() {
  local missing
  missing=$(qv_missing_packages | tr '\n' ' ')
  [[ -z ${missing// /} ]] && return 0
  qv_say "installing: $missing"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || qv_die "not root and no sudo: install these yourself: $missing"
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -q ||
    qv_die "apt-get update failed"
  # shellcheck disable=SC2086  # the list is meant to split into words
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends $missing ||
    qv_die "apt-get could not install: $missing"
}

# Parallel jobs for builds and test runs: the machine is shared, so at most QV_JOBS (default 6).
qv_jobs() {
  local cores
  cores=$(nproc 2>/dev/null || echo 2)
  echo $((cores < ${QV_JOBS:-6} ? cores : ${QV_JOBS:-6}))
}

# Configures a preset of CMakePresets.json (quick once configured, and it keeps the build
# folder in step with the preset's settings), then builds it; Ninja rebuilds only what changed.
# Further arguments go to the build, e.g. --target NAME.
qv_build() {
  local preset=$1
  (cd "$QV_ROOT" && cmake --preset "$preset" >/dev/null) || qv_die "configuring preset $preset failed"
  cmake --build "$QV_ROOT/build/$preset" -j"$(qv_jobs)" "${@:2}" ||
    qv_die "building preset $preset failed"
}

# shellcheck disable=SC2034  # read by the scripts that source this file
QV_WIN_BIN_DIR=$QV_ROOT/build/windows/bin

# The 64-bit Wine loader: Debian keeps it off PATH.
qv_wine() {
  if [[ -x /usr/lib/wine/wine64 ]]; then echo /usr/lib/wine/wine64
  elif command -v wine64 >/dev/null; then command -v wine64
  else command -v wine
  fi
}

qv_wineserver() {
  if [[ -x /usr/lib/wine/wineserver64 ]]; then echo /usr/lib/wine/wineserver64
  else command -v wineserver
  fi
}

# Creates the Wine prefix once. The Mono and Gecko installers are switched off: the program
# needs neither, and their prompts would wait for a click.
qv_wine_boot() {
  local prefix=$1
  [[ -f $prefix/system.reg ]] && return 0
  mkdir -p "$prefix" || qv_die "cannot create the Wine prefix $prefix"
  qv_say "creating the Wine prefix $prefix (once)"
  env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' \
    "$(qv_wine)" wineboot -i >/dev/null 2>&1 || qv_die "wineboot failed for the Wine prefix $prefix"
  # Let the boot's own processes finish writing the prefix before the program starts in it.
  WINEPREFIX=$prefix "$(qv_wineserver)" -w
}

# True when $DISPLAY names an X display that accepts a connection.
qv_display_usable() {
  [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1
}

# The program reads its command line as one text, with its own rules for quotes. Arguments
# without blanks or quotes reach it through Wine's loader as typed, joined by blanks; any other
# argument the loader would wrap in quotes and escape, so such a command line goes through our
# launcher instead, which hands it to CreateProcess unchanged.
qv_args_plain() {
  local arg
  for arg in "$@"; do
    [[ -n $arg && $arg != *[[:space:]\"]* ]] || return 1
  done
}

# The command-line text for the arguments: joined by blanks, and a switch value that holds a
# blank put in double quotes, as the program expects it ("-cursor:C:\My pens\a.cur" becomes
# -cursor:"C:\My pens\a.cur"). An argument with a quote of its own is taken as written.
qv_command_text() {
  local arg text='' part
  for arg in "$@"; do
    part=$arg
    if [[ $arg != *\"* && $arg =~ ^([-/][^\ :]+):(.*\ .*)$ ]]; then
      part="${BASH_REMATCH[1]}:\"${BASH_REMATCH[2]}\""
    fi
    text+="${text:+ }$part"
  done
  printf '%s' "$text"
}

# Runs a Windows program (a path on this machine) in the prefix of $WINEPREFIX in place of this
# shell, the arguments as its command line. No shell or batch interpreter reads the line: it
# reaches the program through the environment of qv_launch.exe (beside the program), which
# passes it to CreateProcess as it is, so a carriage return, &, % or a quote stays a character.
# The launcher ends the program when it is itself ended, and returns the program's status.
qv_wine_exec() {
  local exe=$1
  shift
  if qv_args_plain "$@"; then
    exec "$(qv_wine)" "$exe" "$@"
  fi
  local launcher
  launcher=$(dirname "$exe")/qv_launch.exe
  [[ -f $launcher ]] || qv_die "no $launcher: the windows build makes it"
  # Drive Z: is the root of this machine's file system.
  QV_LAUNCH_PROGRAM="Z:${exe//\//\\}"
  QV_LAUNCH_LINE="\"$QV_LAUNCH_PROGRAM\" $(qv_command_text "$@")"
  export QV_LAUNCH_PROGRAM QV_LAUNCH_LINE
  exec "$(qv_wine)" "$launcher"
}
