#!/usr/bin/env bash
# Builds the benchmarks (RelWithDebInfo) and measures the real bundle in a real window
# (Xvfb, openbox, xdotool) against curl -o and the floor, on loopback from nginx.
#   bash bench/run.sh [--repeat N] [--sittings N] [--servers plain,tuned]
#                     [--only real|full,100,50,10,loaded,stolen,hop,memory,stop,window,offscreen]
# BUILD_DIR picks the build folder (default: build-bench beside this folder).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build-bench}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIDESK_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 4 --target lumidesk_engine_bench lumidesk_hop_bench lumidesk_floor_bench lumidesk_bench_bundle LumideskDownloader >/dev/null
exec /usr/bin/python3 "$here/bench/run.py" --build "$build" "$@"
