#!/usr/bin/env bash
# Runs the built downloader in its demo world: <build dir> holds the bundle.
set -euo pipefail
build=$(cd "$1" && pwd)
app="$build/LumideskDownloader.app/Contents/MacOS/LumideskDownloader"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  echo "demo: no display here; running under Xvfb and saving screenshots to $build/artifacts"
  mkdir -p "$build/artifacts"
  Xvfb :77 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
  export DISPLAY=:77
  sleep 1
  openbox >/dev/null 2>&1 & pids+=($!)
  "$app" & app_pid=$!
  sleep 3
  import -window root "$build/artifacts/demo-welcome.png" || true
  echo "demo: screenshot $build/artifacts/demo-welcome.png"
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
else
  "$app"
fi
