#!/usr/bin/env bash
# Builds the benchmark (RelWithDebInfo) and measures the transfer against curl and wget.
#   bash bench/run.sh [--repeat N] [--only full,rate,memory,stop,window]
# BUILD_DIR picks the build folder (default: build-bench beside this folder).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build-bench}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIDESK_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target lumidesk_engine_bench LumideskDownloader >/dev/null
exec /usr/bin/python3 "$here/bench/run.py" --build "$build" "$@"
