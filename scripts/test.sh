#!/usr/bin/env bash
# Sets up the machine, checks the layout of the C++ files the change touches, then builds
# and runs every test: once with warnings as errors (GCC, optimised), once under ASan+UBSan and
# once under TSan (both with Clang: its sanitizer builds compile in about half of GCC's time, and
# a second compiler's warnings come with them). TSan is for the threaded code; Qt itself is not
# instrumented, so the tests that drive a Qt window are not built there. Last it fuzzes for a
# bounded time.
# The tests mostly wait (on servers, child processes, windows), so the next build compiles
# beside a build's tests at a lower priority, and the fuzzers build and run beside the last
# tests; no two builds' tests run at once. Each phase's time is printed at the end.
# With --load (or LUMIDESK_LOAD=1) the suites run beside one busy loop per core.
# LUMIDESK_TEST_JOBS sets how many tests run at once (default: one per core, at least four:
# the tests mostly wait, and on two cores two at a time leave them idle).
set -euo pipefail
cd "$(dirname "$0")/.."
load=()
if [ "${1:-}" = "--load" ] || [ "${LUMIDESK_LOAD:-0}" = 1 ]; then load=(bash scripts/load.sh); fi
bash scripts/setup.sh

jobs=$(nproc)
test_jobs=${LUMIDESK_TEST_JOBS:-$((jobs > 4 ? jobs : 4))}
began=$SECONDS
mkdir -p out
phase_log=out/test-phases.txt
: >"$phase_log"
# timed <phase> <command...>: runs the command and notes its wall time.
timed() {
  local phase=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  printf '  %-22s %4d s%s\n' "$phase" $((SECONDS - start)) "$([ "$rc" -eq 0 ] || echo "  FAILED")" >>"$phase_log"
  return "$rc"
}
report() {
  echo "== phases (wall time)"
  cat "$phase_log"
  printf '  %-22s %4d s\n' total $((SECONDS - began))
}
trap report EXIT

# The layout check: the C++ files a change touches must match .clang-format. Touched are
# the files changed since a base commit, committed or not, and new files not yet added. The
# base is the merge base with main on a branch; on main itself (CI's clean clone of main, where
# nothing else is changed) the commit before the last, so the last commit's files are checked
# (a merge's: all that it brought in); in a clone of one commit only, every file counts.
# LUMIDESK_FORMAT_BASE names another base. A failure is reported, the builds and tests still
# run, and the command fails at the end.
check_format() {
  if ! git rev-parse --git-dir >/dev/null 2>&1; then
    echo "format: not a git checkout, nothing to check"
    return 0
  fi
  local base=${LUMIDESK_FORMAT_BASE:-} head main
  head=$(git rev-parse HEAD)
  if [ -z "$base" ]; then
    for main in main origin/main; do
      if git rev-parse -q --verify "$main^{commit}" >/dev/null; then
        base=$(git merge-base HEAD "$main" || true)
        break
      fi
    done
    if [ -z "$base" ] || [ "$base" = "$head" ]; then
      base=$(git rev-parse -q --verify 'HEAD^' || git hash-object -t tree /dev/null)
    fi
  fi
  local files=() f bad=()
  mapfile -t files < <({
    git diff --name-only --diff-filter=d "$base" --
    git ls-files --others --exclude-standard
  } | grep -E '\.(cpp|cc|cxx|h|hh|hpp)$' | sort -u)
  for f in "${files[@]}"; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
  done
  if [ ${#bad[@]} -gt 0 ]; then
    echo "format: ${#bad[@]} of the ${#files[@]} C++ files touched since $(git rev-parse --short "$base") differ from .clang-format:"
    printf '  %s\n' "${bad[@]}"
    echo "format: 'clang-format -i <file>' lays a file out as .clang-format says; 'clang-format --dry-run <file>' shows where"
    return 1
  fi
  echo "format: C++ files touched since $(git rev-parse --short "$base"): ${#files[@]}, all laid out as .clang-format says"
}

configure() {
  local preset=$1 dir=$2
  cmake --preset "$preset" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
}
# A build beside tests: at a lower priority, its output in a log that is shown when it fails.
build_beside() {
  local preset=$1 dir=$2
  nice -n 10 cmake --build --preset "$preset" -j "$jobs" >"$dir.build.log" 2>&1 ||
    { tail -n 80 "$dir.build.log"; echo "== the $preset build failed (whole log: $dir.build.log)"; return 1; }
}
run_tests() {
  local dir=$1
  local args=(--test-dir "$dir" --output-on-failure -j "$test_jobs" --timeout 600)
  "${load[@]}" ctest "${args[@]}"
}
werror_build() { cmake --build --preset werror -j "$jobs"; }
configure_sanitizers() { configure asan out/asan && configure tsan out/tsan; }
werror_tests() { run_tests out/build; }
asan_tests() {
  ASAN_OPTIONS=abort_on_error=1 LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_tests out/asan
}
tsan_tests() {
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp \
    run_tests out/tsan
}
asan_build_beside() { build_beside asan out/asan; }
tsan_build_beside() { build_beside tsan out/tsan; }
fuzz_beside() { nice -n 10 bash scripts/fuzz.sh "${LUMIDESK_FUZZ_SECONDS:-30}"; }
# side_by_side <phase> <function> <phase beside> <function beside>: both at once, then
# fails when either failed.
side_by_side() {
  local rc=0 beside
  timed "$3" "$4" &
  beside=$!
  timed "$1" "$2" || rc=1
  wait "$beside" || rc=1
  return "$rc"
}

echo "== layout of the touched C++ files"
layout=ok
timed format check_format || layout=failed
echo "== configure and build (warnings as errors); the sanitizer builds are configured beside"
timed "configure werror" configure werror out/build
side_by_side "build werror" werror_build "configure asan, tsan" configure_sanitizers
echo "== tests (warnings as errors); the ASan + UBSan build beside them"
side_by_side "tests werror" werror_tests "build asan (beside)" asan_build_beside
echo "== tests under ASan + UBSan; the TSan build beside them"
side_by_side "tests asan" asan_tests "build tsan (beside)" tsan_build_beside
echo "== tests under TSan; fuzzing (bounded) beside them"
side_by_side "tests tsan" tsan_tests "fuzz (beside)" fuzz_beside
if [ "$layout" != ok ]; then
  echo "all suites passed, but touched C++ files differ from .clang-format (listed at the start)"
  exit 1
fi
echo "all suites passed"
