#!/usr/bin/env bash
# Runs a command beside one busy loop per core, as on a shared machine. The loops are
# stopped by their ids when the command ends, fails or is interrupted.
#   bash scripts/load.sh ctest --test-dir out/build -j 4
set -uo pipefail
loops=()
stop_loops() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null; done
  loops=()
}
trap stop_loops EXIT
trap 'stop_loops; exit 130' INT
trap 'stop_loops; exit 143' TERM
for _ in $(seq "$(nproc)"); do
  ( while :; do :; done ) &
  loops+=("$!")
done
"$@"
