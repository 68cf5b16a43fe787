#!/bin/sh
# Install the build and test dependencies of plaze that are missing (Debian).
# Does nothing when everything is already present.
set -eu

packages="g++ cmake make googletest libgtest-dev libacl1-dev libselinux1-dev gettext acl libcap2-bin locales strace groff-base man-db bash-completion texinfo install-info info clang libclang-rt-14-dev valgrind btrfs-progs xfsprogs e2fsprogs pkg-config libfuse3-dev fuse3 libjansson-dev nettle-dev python3 ansible-core"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "setup: installing:$missing"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# Locales the translation tests run in.
if command -v locale >/dev/null 2>&1; then
  need_gen=""
  for l in de_DE.UTF-8 fr_FR.UTF-8 en_US.UTF-8; do
    norm=$(echo "$l" | sed 's/UTF-8/utf8/')
    if ! locale -a 2>/dev/null | grep -qx "$norm"; then need_gen="$need_gen $l"; fi
  done
  if [ -n "$need_gen" ] && [ "$(id -u)" -eq 0 ] && [ -f /etc/locale.gen ]; then
    for l in $need_gen; do
      if ! grep -q "^$l UTF-8" /etc/locale.gen; then echo "$l UTF-8" >> /etc/locale.gen; fi
    done
    locale-gen >/dev/null
  fi
fi
exit 0
