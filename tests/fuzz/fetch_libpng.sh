#!/usr/bin/env bash
# The source of the libpng the system has, from Debian's source package, unpacked into DEST, so
# that the fuzz preset can build it with the fuzzer's coverage: the system's library has none,
# and a fuzzer of the PNG reader then sees only the program's own edges around it. The package
# lists it needs are read into a folder beside DEST; the system's sources are left alone.
#   fetch_libpng.sh DEST    exit 0 with DEST/png.h in place, non-zero when it cannot be had
set -euo pipefail
dest=$1
[[ -f $dest/png.h ]] && exit 0
work=$(dirname "$dest")/libpng-fetch
rm -rf "$work"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts" "$work/source"
# The binary package's source at the system's own release (bookworm, trixie, ...).
. /etc/os-release
cat >"$work/parts/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME $VERSION_CODENAME-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/parts"
  -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o APT::Sandbox::User=root)
"${apt[@]}" update >"$work/update.log" 2>&1
(cd "$work/source" && "${apt[@]}" source --download-only libpng1.6 >"$work/source.log" 2>&1)
tarball=$(ls "$work"/source/libpng1.6_*.orig.tar.* | head -1)
mkdir -p "$dest"
tar -xf "$tarball" -C "$dest" --strip-components=1
[[ -f $dest/png.h ]]
