#!/bin/bash
# Install what is missing, build the developer preset, and run every test.
set -euo pipefail
cd "$(dirname "$0")/.."
sh scripts/setup-deps.sh
# The presets leave the job count open: as many as there are processors,
# unless the caller sets it.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev
