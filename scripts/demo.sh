#!/bin/bash
# Install what is missing, build plaze, and put a file in place as an example.
set -euo pipefail
cd "$(dirname "$0")/.."
sh scripts/setup-deps.sh
# The presets leave the job count open: as many as there are processors,
# unless the caller sets it.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --preset release >/dev/null
cmake --build --preset release --target plaze
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
printf 'key = value\n' > "$demo/app.conf"
mkdir "$demo/etc"
set -x
./build/release/plaze -v -m 644 "$demo/app.conf" "$demo/etc/"
./build/release/plaze -v -b -m 640 "$demo/app.conf" "$demo/etc/"
./build/release/plaze -v -d -m 750 "$demo/var/lib/app"
./build/release/plaze -v -D "$demo/app.conf" "$demo/opt/app/conf/app.conf"
set +x
ls -lR "$demo"
