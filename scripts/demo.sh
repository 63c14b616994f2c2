#!/usr/bin/env bash
# Sets up the machine, builds, and opens the downloader against the local demo. Options go
# on to run-demo.sh (--scale 2: the window as on a 200 % screen).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The simulated root lies outside the user's own folders: a tool run with administrator
# rights must sit where only the administrator can rename or replace anything on its way.
cmake -S . -B out/demo -G Ninja -DBUILD_TESTING=OFF -DLUMIDESK_SYSTEM_ROOT="/var/tmp/lumidesk-demo-$(id -u)/root" >/dev/null
cmake --build out/demo -j "$(nproc)"
exec bash scripts/run-demo.sh out/demo "$@"
