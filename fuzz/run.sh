#!/bin/bash
# Build every libFuzzer target fuzz/<name>_fuzz.cc with clang++ and
# AddressSanitizer + UndefinedBehaviorSanitizer against the library sources,
# then run each on its seed corpus for a bounded time.  Fails on any crash,
# leak or sanitizer report.
#
#   fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]
# Environment: FUZZ_BUILD_DIR (default build/fuzz), FUZZ_JOBS (parallel runs,
# default: number of CPUs, at most the number of targets).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
shift || true
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
mkdir -p "$build/obj" "$build/bin" "$build/work" "$build/artifacts"

cxx=${CXX_FUZZ:-clang++}
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=undefined -I"$root/platform" -I"$root/lib" -I"$build")

# The generated configuration header, as the CMake build writes it.
sed -e 's/@PLAZE_VERSION@/fuzz/' -e 's|@PLAZE_LOCALEDIR@|/nonexistent|' \
    -e 's|@PLAZE_CHARSETALIASDIR@|/nonexistent|' -e 's/@HAVE_LIBSELINUX@/0/' \
    "$root/config.h.in" > "$build/config.h.new"
cmp -s "$build/config.h.new" "$build/config.h" || mv "$build/config.h.new" "$build/config.h"
rm -f "$build/config.h.new"

# The support library and the platform layer under it (the targets fuzz the
# library's services), instrumented for
# coverage but without libFuzzer's main.
objs=()
for src in "$root"/platform/*.cc "$root"/lib/*.cc; do
  # The program's own runtime replacements stay out: the sanitizers bring theirs.
  case "$src" in */program-runtime.cc) continue ;; esac
  obj="$build/obj/$(basename "${src%.cc}").o"
  if [ ! -e "$obj" ] || [ "$src" -nt "$obj" ] || [ "$build/config.h" -nt "$obj" ] ||
     [ -n "$(find "$root/lib" "$root/platform" -name '*.h' -newer "$obj" -print -quit)" ]; then
    "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  fi
  objs+=("$obj")
done

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$root"/fuzz/*_fuzz.cc; do targets+=("$(basename "${t%_fuzz.cc}")"); done
fi
for t in "${targets[@]}"; do
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$root/fuzz/${t}_fuzz.cc" "${objs[@]}" -lacl \
    -o "$build/bin/$t"
done

# Run each target on a private copy of its seeds; new inputs stay in the
# build tree, crash reproducers go to $build/artifacts.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs=${FUZZ_JOBS:-$(nproc)}
status=0
pids=()
names=()
run_one() {
  local t=$1
  local corpus="$build/work/$t"
  mkdir -p "$corpus"
  if [ -d "$root/fuzz/corpus/$t" ]; then cp -n "$root/fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null || true; fi
  (cd "$build/work" && "$build/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" "$corpus" \
      > "$build/work/$t.log" 2>&1)
}
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run_one "$t" &
  pids+=($!)
  names+=("$t")
done
for i in "${!pids[@]}"; do
  t=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/work/$t.log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz: $t: ok, $runs runs in ${seconds}s"
  else
    echo "fuzz: $t: FAILED (log: $build/work/$t.log)"
    grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$build/work/$t.log" | head -20 || true
    status=1
  fi
done
exit $status
