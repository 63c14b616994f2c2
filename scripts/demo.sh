#!/usr/bin/env bash
# Sets up the machine, builds, and opens the downloader against the local demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B out/demo -G Ninja -DBUILD_TESTING=OFF >/dev/null
cmake --build out/demo -j "$(nproc)"
exec bash scripts/run-demo.sh out/demo
