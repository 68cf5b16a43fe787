#!/bin/bash
# Install what is missing, build the developer preset, and run every test.
set -euo pipefail
cd "$(dirname "$0")/.."
sh scripts/setup-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev
