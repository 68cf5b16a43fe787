#!/bin/sh
# Build the Debian binary package of plaze from a copy of this tree, so the
# work tree stays clean.
#
#   sh scripts/build-deb.sh [OUTDIR]
#
# The .deb (and .buildinfo/.changes) land in OUTDIR, by default build/deb.
# Installs the packaging tools (debhelper, dpkg-dev) when they are missing and
# the script runs as root.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build/deb}
mkdir -p "$out"
out=$(cd "$out" && pwd)

need=""
for p in debhelper dpkg-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    need="$need $p"
  fi
done
if [ -n "$need" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "build-deb: missing packages:$need (install them as root)" >&2
    exit 1
  fi
  echo "build-deb: installing:$need"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/plaze-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# The package is built from the files that make up the source: no build
# directories, no version-control data.
src="$work/plaze"
mkdir "$src"
tar -C "$top" --exclude=./build --exclude=./.git --exclude='./obj-*' -cf - . | tar -C "$src" -xf -

dpkg-checkbuilddeps "$src/debian/control"
(cd "$src" && dpkg-buildpackage -us -uc -b)

for f in "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes; do
  [ -e "$f" ] && cp "$f" "$out/"
done
for f in "$work"/*.deb; do
  echo "build-deb: $out/$(basename "$f")"
  dpkg-deb -c "$f"
done
