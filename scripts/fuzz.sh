#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz, with clang) and runs each for a bounded time
# on a scratch copy of its seed corpus, all at once. Fails when any of them finds a crash,
# a time-out or runs out of memory; the input that did it is kept under the run folder.
#   scripts/fuzz.sh [seconds per target, default 60]
# LUMIDESK_FUZZ_DIR moves the build and run folders (default out/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: seconds must be a positive whole number, not '$seconds'" >&2; exit 2; }
dir=${LUMIDESK_FUZZ_DIR:-out/fuzz}
targets=(fuzz_ci_find_substr fuzz_version_record fuzz_channel_file)

mkdir -p "$dir"
cmake -S tests/fuzz -B "$dir/build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir/build" -j "$(nproc)" >"$dir/build.log" 2>&1 || { tail -n 60 "$dir/build.log"; exit 1; }

# The committed seeds stay as they are: libFuzzer adds what it finds to the copy.
pids=()
for t in "${targets[@]}"; do
  run="$dir/run/$t"
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/artifacts" "$run/tmp"
  cp tests/fuzz/corpus/"$t"/* "$run/corpus/"
  # Scratch files of a target that crashes stay in its run folder, not in /tmp.
  TMPDIR="$PWD/$run/tmp" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$run/artifacts/" "$run/corpus" >"$run/fuzz.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  run="$dir/run/$t"
  rc=0
  wait "${pids[$i]}" || rc=$?
  runs=$(awk '/stat::number_of_executed_units:/ { print $2 }' "$run/fuzz.log" | tail -n 1)
  [ -n "$runs" ] || runs=$(grep -oE '^#[0-9]+' "$run/fuzz.log" | tail -n 1 | tr -d '#')
  if [ "$rc" -eq 0 ]; then
    echo "fuzz: $t: ${runs:-?} runs in ${seconds}s, nothing found"
  else
    failed=1
    echo "fuzz: $t: FAILED (exit $rc) after ${runs:-?} runs; input kept in $run/artifacts/, log in $run/fuzz.log"
    grep -E 'fuzz check failed|ERROR: |runtime error|SUMMARY' "$run/fuzz.log" | head -n 5 | sed 's/^/  /'
    for a in "$run/artifacts/"*; do if [ -e "$a" ]; then echo "  again: $dir/build/$t $a"; fi; done
  fi
done
exit "$failed"
