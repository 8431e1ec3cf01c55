# shellcheck shell=bash
# Shared by ./run and ./test: installing what is missing, building a preset, the Wine prefix.
# Source it; it defines functions and a few variables and runs nothing.

# The project's folder, found without starting a process: ./run's start is timed.
qv_here=${BASH_SOURCE[0]%/*}
[[ $qv_here != "${BASH_SOURCE[0]}" ]] || qv_here=.
[[ $qv_here == /* ]] || qv_here=$PWD/$qv_here
QV_ROOT=${qv_here%/scripts}
[[ $QV_ROOT != "$qv_here" ]] || QV_ROOT=$qv_here/..
unset qv_here
QV_PACKAGES_FILE=$QV_ROOT/scripts/packages.txt
QV_WINE_PREFIX=${QV_WINE_PREFIX:-${XDG_DATA_HOME:-$HOME/.local/share}/quorvane/wineprefix}

qv_say() { printf '%s: %s\n' "${0##*/}" "$*" >&2; }
qv_die() { qv_say "$*"; exit 1; }

# The packages of the named groups of the file, each once; with no name, of every group.
qv_packages() {
  awk -v want=" $* " '
    { sub(/#.*/, ""); gsub(/[[:space:]]/, "") }
    /^\[.*\]$/ { group = substr($0, 2, length($0) - 2); next }
    $0 != "" && (want == "  " || index(want, " " group " ")) && !seen[$0]++ { print }
  ' "$QV_PACKAGES_FILE"
}

# Lists the lines of the named groups that nothing installed satisfies. A line is a package or
# alternatives "a | b" (a library renamed between releases, as Debian 13 and Ubuntu 24.04 renamed
# libraries to their t64 names); a name counts as installed when dpkg has it fully installed, or
# a package that provides it (a renamed library provides its old name). One query.
qv_missing_packages() {
  local wanted
  wanted=$(qv_packages "$@")
  [[ -n $wanted ]] || return 0
  dpkg-query -W -f='${db:Status-Abbrev} ${Package}, ${Provides}\n' 2>/dev/null |
    awk -v wanted="$wanted" '
      $1 ~ /^.i/ {
        sub(/^[^ ]+ +/, "")
        n = split($0, names, ",")
        for (i = 1; i <= n; i++) { sub(/^ +/, "", names[i]); sub(/[ (].*/, "", names[i]); have[names[i]] }
      }
      END {
        n = split(wanted, lines, "\n")
        for (i = 1; i <= n; i++) {
          k = split(lines[i], alternatives, "|")
          found = 0
          for (j = 1; j <= k; j++) if (alternatives[j] in have) found = 1
          if (!found) print lines[i]
        }
      }'
}

# Each line of qv_missing_packages as one package name: of alternatives, the first that the
# package lists (read after an update) can install; with none of them there, the last, which apt
# may still find as a name that another package provides.
qv_choose_packages() {
  local line name choice known=''
  local -a alternatives
  if [[ $* == *"|"* ]]; then
    # shellcheck disable=SC2046  # the names are meant to split into words
    known=$(apt-cache policy $(printf '%s\n' "$@" | grep -F '|' | tr '|' ' ') 2>/dev/null |
      awk '/^[^ ].*:$/ { name = substr($0, 1, length($0) - 1) } $1 == "Candidate:" && $2 != "(none)" { print name }')
  fi
  for line in "$@"; do
    IFS='|' read -r -a alternatives <<<"$line"
    choice=${alternatives[-1]}
    for name in "${alternatives[@]}"; do
      if grep -qxF "$name" <<<"$known"; then choice=$name; break; fi
    done
    echo "$choice"
  done
}

# A short message for a user who may have no terminal to read standard error in (a key
# binding): on standard error, and as a desktop notification where the session has a bus and
# stderr is not a terminal. The notification is sent in the background and never waits.
qv_tell() {
  qv_say "$*"
  [[ ! -t 2 && ${QV_NOTIFY:-1} != 0 ]] || return 0
  [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} || -S ${XDG_RUNTIME_DIR:-/run/user/$UID}/bus ]] || return 0
  local title=quorvane
  if command -v notify-send >/dev/null; then
    (notify-send --app-name="$title" "$title" "$*" </dev/null >/dev/null 2>&1 &)
  elif command -v gdbus >/dev/null; then
    (gdbus call --session --timeout 5 --dest org.freedesktop.Notifications \
      --object-path /org/freedesktop/Notifications --method org.freedesktop.Notifications.Notify \
      "$title" 'uint32 0' '' "$title" "$*" '@as []' '@a{sv} {}' 'int32 8000' </dev/null >/dev/null 2>&1 &)
  fi
}

# Installs what is missing of the named groups (every group with none named). Without root it
# goes through sudo; with no terminal to ask for a password in (a key binding), only through a
# sudo that needs none, and otherwise it says what to run in a terminal.
qv_ensure_packages() {
  local missing count plural=s
  missing=$(qv_missing_packages "$@" | tr '\n' ' ')
  missing=${missing% }
  [[ -z ${missing// /} ]] && return 0
  # shellcheck disable=SC2086  # the list is meant to split into words
  count=$(printf '%s\n' $missing | wc -l)
  [[ $count != 1 ]] || plural=
  local what="needs to install $count Debian package$plural ($missing)"
  local again="run \`${QV_RUNNER:+QV_RUNNER=$QV_RUNNER }$0\` once in a terminal"
  local sudo=() said
  if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
      qv_tell "$what and is not root, and there is no sudo: as root, run apt-get install $missing"
      exit 1
    fi
    if [[ -t 0 ]]; then
      qv_say "$what; asking sudo"
      # Asked once here, so that a refusal is told as one and apt-get's own failures as theirs.
      sudo -v || qv_die "sudo refused: $what; ask your administrator, or install them as root"
      sudo=(sudo)
    elif ! said=$(sudo -n true 2>&1); then
      qv_tell "$what, and sudo cannot ask for a password without a terminal${said:+ (${said%%$'\n'*})}: $again"
      exit 1
    else
      sudo=(sudo -n)
    fi
  fi
  qv_say "installing: $missing"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -q ||
    qv_die "apt-get update failed (see its messages above): $what"
  # shellcheck disable=SC2086  # the list is meant to split into words
  missing=$(qv_choose_packages $missing | tr '\n' ' ')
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

# Configures a preset of CMakePresets.json when its folder is new or the presets changed since
# (Ninja itself configures again after a change to a CMakeLists.txt), then builds it; Ninja
# rebuilds only what changed. Further arguments go to the build, e.g. --target NAME.
qv_build() {
  local preset=$1 dir=$QV_ROOT/build/$1
  if [[ ! -f $dir/build.ninja || $QV_ROOT/CMakePresets.json -nt $dir/CMakeCache.txt ]]; then
    (cd "$QV_ROOT" && cmake --preset "$preset" >/dev/null) || qv_die "configuring preset $preset failed"
  fi
  cmake --build "$dir" -j"$(qv_jobs)" "${@:2}" || qv_die "building preset $preset failed"
}

# True when the stamp (written by qv_build_stamped) of each preset named in the first argument
# (blank-separated) is newer than every file and folder of the project outside build/, .git and
# tests/ (nothing there goes into the program), and the given files exist: then there is nothing
# to build. One find against the oldest stamp, a few milliseconds.
qv_up_to_date() {
  local preset stamp='' file
  for preset in $1; do
    file=$QV_ROOT/build/$preset/.qv-built
    [[ -f $file ]] || return 1
    [[ -n $stamp && $stamp -ot $file ]] || stamp=$file
  done
  for file in "${@:2}"; do
    [[ -e $file ]] || return 1
  done
  [[ -z $(find "$QV_ROOT" \( -path "$QV_ROOT/build" -o -path "$QV_ROOT/.git" -o -path "$QV_ROOT/tests" \) \
    -prune -o -newer "$stamp" -print -quit) ]]
}

# Builds a preset as qv_build does, then stamps it with the time the build began (so a file
# changed while it ran makes the next check build again). A first build shows its progress;
# later ones print nothing unless something was built or the build failed. A start that has to
# build first says so before it waits (a key binding has no terminal to show the build in);
# Ninja's dry run, some 20 ms, tells whether anything is to be built.
qv_build_stamped() {
  local preset=$1 began output dir=$QV_ROOT/build/$1
  printf -v began '%(%s)T' -1
  if [[ ! -f $dir/build.ninja ]]; then
    qv_tell "building the program first (once, a few minutes); it starts when the build is done"
    qv_build "$@"
  else
    if [[ $(cmake --build "$dir" "${@:2}" -- -n 2>/dev/null) != "ninja: no work to do." ]]; then
      qv_tell "building first: the project changed since the last build (10 to 60 s); the program starts when it is done"
    fi
    if ! output=$(qv_build "$@" 2>&1); then
      printf '%s\n' "$output" >&2
      exit 1
    elif [[ $output != "ninja: no work to do." ]]; then
      printf '%s\n' "$output" >&2
    fi
  fi
  touch -d "@$began" "$dir/.qv-built"
}

# Runs ctest in a build folder with the further arguments; when it fails, names the tests that
# failed and where their output is, then ends with the message given first.
qv_ctest() {
  local dir=$1 message=$2 failed
  failed=$dir/Testing/Temporary/LastTestsFailed.log
  # ctest writes the list only when something fails: one left from an earlier run must go.
  rm -f "$failed"
  ctest --test-dir "$dir" "${@:3}" && return 0
  if [[ -s $failed ]]; then
    qv_say "the tests that failed ($(wc -l <"$failed")):"
    sed 's/^[0-9]*:/  /' "$failed" >&2
  fi
  qv_say "each one's output is above, and all of it in $dir/Testing/Temporary/LastTest.log;" \
    "rerun one with: ctest --test-dir $dir -R '^NAME\$' --output-on-failure"
  qv_die "$message"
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
  if [[ -f $prefix/system.reg ]]; then
    qv_wine_settings "$prefix" >/dev/null
    return 0
  fi
  mkdir -p "$prefix" || qv_die "cannot create the Wine prefix $prefix"
  qv_say "creating the Wine prefix $prefix (once)"
  env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' \
    "$(qv_wine)" wineboot -i >/dev/null 2>&1 || qv_die "wineboot failed for the Wine prefix $prefix"
  # Let the boot's own processes finish writing the prefix before the program starts in it.
  WINEPREFIX=$prefix "$(qv_wineserver)" -w
  qv_wine_settings "$prefix" >/dev/null
}

# Wine's settings for our programs in a prefix, applied once per prefix (a marker file says it
# was done; a stat costs nothing on ./run's quick path); prints "applied" when it wrote them. Wine hands a window that covers the
# screen, or that it activates, to the window manager, and when such a window is hidden it
# waits for the manager to report it withdrawn: with no manager that report never comes, and
# every end of the overlay took two seconds. Unmanaged, the overlay is an override-redirect
# window, as the native build's is, and Wine gives it the keyboard focus itself. What the
# program calls does not change.
qv_wine_settings() {
  local prefix=$1 marker=$1/.qv-settings-1
  [[ -f $marker ]] && return 0
  env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' \
    "$(qv_wine)" reg add 'HKCU\Software\Wine\AppDefaults\quorvane.exe\X11 Driver' \
    /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 ||
    qv_die "could not write Wine's settings for quorvane.exe in the prefix $prefix"
  touch "$marker"
  echo applied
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
# With QV_KEEPER naming our native clipboard keeper, it is started beside the program, detached:
# when the program ends it keeps the picture that Wine's clipboard bridge of this prefix still
# offers, which would go with the Wine session.
qv_wine_exec() {
  local exe=$1
  shift
  if [[ -n ${QV_KEEPER:-} && -x $QV_KEEPER && -n ${WINEPREFIX:-} ]]; then
    local prefix=$WINEPREFIX
    # Not a process of the Wine session: without its variables, and no child of the program
    # (its subshell ends at once). It waits for this process, which becomes the program's.
    (unset WINEPREFIX WINEDEBUG; "$QV_KEEPER" --adopt-wine "$$" "$prefix" </dev/null >/dev/null 2>&1 &)
  fi
  if qv_args_plain "$@"; then
    exec "$(qv_wine)" "$exe" "$@"
  fi
  local launcher
  launcher=$(dirname "$exe")/qv_launch.exe
  [[ -f $launcher ]] || qv_die "no $launcher: the windows build makes it"
  # Drive Z: is the root of this machine's file system.
  QV_LAUNCH_PROGRAM="Z:${exe//\//\\}"
  # shellcheck disable=SC2089,SC2090  # the quotes are meant literally: they are the program's
  QV_LAUNCH_LINE="\"$QV_LAUNCH_PROGRAM\" $(qv_command_text "$@")"
  # shellcheck disable=SC2090
  export QV_LAUNCH_PROGRAM QV_LAUNCH_LINE
  exec "$(qv_wine)" "$launcher"
}
