#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: once with warnings as errors,
# once under ASan+UBSan, once under TSan (the threaded code; Qt itself is not
# instrumented, so the tests that drive a Qt window are left out there).
# With --load (or LUMIDESK_LOAD=1) the suites run beside one busy loop per core.
set -euo pipefail
cd "$(dirname "$0")/.."
load=()
if [ "${1:-}" = "--load" ] || [ "${LUMIDESK_LOAD:-0}" = 1 ]; then load=(bash scripts/load.sh); fi
bash scripts/setup.sh

jobs=$(nproc)
# One build of CMakePresets.json (its folder is out/<build folder>), then its tests.
run_suite() {
  local preset=$1 dir=$2 exclude=$3
  cmake --preset "$preset" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build --preset "$preset" -j "$jobs"
  local args=(--test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600)
  [ -n "$exclude" ] && args+=(-E "$exclude")
  "${load[@]}" ctest "${args[@]}"
}

mkdir -p out
echo "== build and tests (warnings as errors)"
run_suite werror out/build ""
echo "== ASan + UBSan"
ASAN_OPTIONS=abort_on_error=1 LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite asan out/asan ""
echo "== TSan"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp \
  run_suite tsan out/tsan "qt_|[Ww]indow|[Rr]ender|e2e"
echo "== fuzzing (bounded)"
bash scripts/fuzz.sh "${LUMIDESK_FUZZ_SECONDS:-30}"
echo "all suites passed"
