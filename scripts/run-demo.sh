#!/usr/bin/env bash
# Runs the built downloader in its demo world. <build dir> holds the bundle and the sim.
#   run-demo.sh <build dir> [--screenshots <dir>] [--scale <factor>]
# Lays out the simulated system root (only where that is safe: otherwise it says what is in
# the way and stops), signs the demo package, writes the channel file beside the bundle,
# starts the package server (throttled so the bar visibly moves) and opens the window: on
# this display, or under an Xvfb only this user may connect to when there is none, where
# the demo clicks through the road itself, saves a screenshot of every screen and ends
# with the downloader's status whatever the road's ending.
# --scale runs the window at that scale factor (2: as on a 200 % screen), its screenshots with it.
set -euo pipefail
build=$(cd "$1" && pwd); shift
shots=""
scale=1
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshots) shots=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    *) echo "demo: unknown option $1" >&2; exit 2 ;;
  esac
done
case "$scale" in
  ""|*[!0-9.]*|*.*.*|.*|*.) echo "demo: --scale takes a number such as 2 or 1.5" >&2; exit 2 ;;
esac
# Window points to screen pixels at the scale.
px() { awk -v v="$1" -v s="$scale" 'BEGIN { printf "%d", v * s }'; }
bin="$build/sim/bin"
app="$build/LumideskDownloader.app/Contents/MacOS/LumideskDownloader"
setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
root=$(setting LUMIDESK_SYSTEM_ROOT)
signer=$(setting LUMIDESK_PACKAGE_SIGNER)
host=$(setting LUMIDESK_DOWNLOAD_HOST)
port=${host##*:}
demo="$build/demo"

pids=()
xauthority=""
bus_pid=""
# A process and everything below it, children first.
descendants() {
  local c
  for c in $(pgrep -P "$1" 2>/dev/null); do descendants "$c"; echo "$c"; done
}
cleanup() {
  # What the demo's bus started for the window (the accessibility bus) ends with it.
  [ -z "$bus_pid" ] || for p in $(descendants "$bus_pid"); do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -z "$xauthority" ] || rm -f "$xauthority"
}
trap cleanup EXIT

case "$root" in
  ""|/) echo "demo: the build's system root is the real one ($root); the demo needs a simulated root" >&2; exit 1 ;;
esac
# The root's path runs through /var/tmp, where every local user may make folders and links:
# the root is laid out only where nothing was, or what is there is the administrator's own
# and no link. Judged before anything is laid out; the tool names what is in the way.
if ! "$bin/lumidesk-make-root" "$root" --check; then
  echo "demo: the simulated system root cannot be laid out at $root; the demo stops here and has laid out nothing" >&2
  exit 1
fi

echo "demo: preparing the simulated system in $demo"
mkdir -p "$demo/packages" "$demo/home"
[ -f "$demo/signing/signer.pem" ] || "$bin/lumidesk-make-signing" "$demo/signing" --signer "$signer" >/dev/null
"$bin/lumidesk-make-package" --out "$demo/packages/Lumidesk.pkg" --signing-dir "$demo/signing" --driver-loads yes >/dev/null
# Like a real system root, the simulated one and its tools belong to the administrator:
# the downloader's staging checks refuse anything less. A plain user lays it out once
# with sudo; under Xvfb, where the demo answers the password dialog itself, the password
# is asked for once here and typed into that dialog too.
password=""
as_admin() { "$@"; }
if [ "$(id -u)" -ne 0 ]; then
  echo "demo: the simulated system root belongs to the administrator, as a real one does: sudo lays it out once"
  if [ -z "${DISPLAY:-}" ]; then
    if [ -t 0 ]; then read -rsp "demo: administrator password (for sudo and for the downloader's dialog): " password; echo
    else IFS= read -r password || true; fi
    as_admin() { printf '%s\n' "$password" | sudo -S -k -p '' -- "$@"; }
  else
    as_admin() { sudo -- "$@"; }
  fi
fi
# The root tool judges the path again as the administrator, removes the old root with a
# walk of its own that follows no link, and makes what is missing itself: whatever appeared
# on the way since the check is refused, not used, and nothing else acts on the path.
if ! as_admin "$bin/lumidesk-make-root" "$root" --fresh --version 10.15.1 --signing-dir "$demo/signing" >/dev/null; then
  echo "demo: the simulated system root could not be laid out at $root; the demo stops here" >&2
  exit 1
fi
rm -rf "$demo/home/Downloads"
printf 'Lumidesk.pkg' > "$build/.config"
size=$(stat -c %s "$demo/packages/Lumidesk.pkg")
rate=$(( size / 8 > 4096 ? size / 8 : 4096 ))   # about eight seconds of download

# The server writes its port once it listens. If it cannot (another program, perhaps
# another user's, has the port), the demo stops: it would download from that program.
rm -f "$demo/server.port"
"$bin/lumidesk-package-server" --port "$port" --dir "$demo/packages" --throttle "$rate" >"$demo/server.port" 2>"$demo/server.log" &
server_pid=$!
pids+=("$server_pid")
for _ in $(seq 100); do
  [ -s "$demo/server.port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$demo/server.port" ]; then
  echo "demo: the package server could not listen on port $port (is another program using it?); the demo stops here" >&2
  exit 1
fi
echo "demo: package server on http://$host/soft/ ($size bytes at $rate bytes/s)"

# The downloader writes its log, download and product data under a demo home.
export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
export HOME="$demo/home"
[ "$scale" = 1 ] || export QT_SCALE_FACTOR="$scale"

if [ -n "${DISPLAY:-}" ]; then
  echo "demo: opening the window; click the start button"
  "$app" && status=0 || status=$?
else
  shots=${shots:-$build/artifacts/demo}
  mkdir -p "$shots"
  echo "demo: no display here: running under Xvfb, clicking through by itself, screenshots in $shots"
  # Only this user may connect to the display: the password is typed into a window on it.
  # The server takes every cookie in its file, whatever display an entry names; the
  # clients look for their own display's entry, added once Xvfb has picked its number.
  xauthority=$(mktemp "$demo/xauthority.XXXXXX")
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  # The cookie reaches xauth on its standard input, never on a command line anybody can read.
  add_cookie() { printf 'add %s MIT-MAGIC-COOKIE-1 %s\n' "$1" "$cookie" | xauth -q -f "$xauthority" source -; }
  add_cookie ":0"
  export XAUTHORITY="$xauthority"
  # Xvfb picks a free display and writes its number.
  rm -f "$demo/display"
  Xvfb -displayfd 3 -auth "$xauthority" -screen 0 "$(px 800)x$(px 600)x24" -nolisten tcp 3>"$demo/display" >/dev/null 2>&1 & pids+=($!)
  for _ in $(seq 100); do [ -s "$demo/display" ] && break; sleep 0.1; done
  if [ ! -s "$demo/display" ]; then
    echo "demo: Xvfb did not start; the downloader was not run" >&2
    exit 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' < "$demo/display")"
  add_cookie "$DISPLAY"
  cookie=""
  # A session bus of the demo's own, ended with it, so that nothing the window starts
  # launches one that outlives the demo; without dbus-daemon, no bus at all.
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    rm -f "$demo/bus"
    if command -v dbus-daemon >/dev/null 2>&1; then
      dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$demo/bus" >/dev/null 2>&1 & bus_pid=$!
      pids+=("$bus_pid")
      for _ in $(seq 50); do [ -s "$demo/bus" ] && break; sleep 0.1; done
    fi
    if [ -s "$demo/bus" ]; then
      export DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$demo/bus")"
    else
      export DBUS_SESSION_BUS_ADDRESS="unix:path=$demo/no-bus"
    fi
  fi
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >/dev/null 2>&1 & pids+=($!)
  sleep 0.5
  "$app" & app_pid=$!
  pids+=("$app_pid")
  # Each step below may find the window gone or never come: the road then goes on to its
  # end, which always prints the downloader's status.
  win=""
  for _ in $(seq 100); do win=$(xdotool search --name "Lumidesk下载器" 2>/dev/null | head -n 1) && [ -n "$win" ] && break; sleep 0.1; done
  shot() { { [ -n "$win" ] && import -window "$win" "$shots/$1.png" 2>/dev/null && echo "demo: screenshot $shots/$1.png"; } || true; }
  click() { [ -z "$win" ] || xdotool mousemove --window "$win" "$1" "$2" click 1 2>/dev/null || true; }
  # Up to $2 seconds for process $1 to end; true when it has.
  ended_within() {
    local i
    for ((i = 0; i < $2 * 10; i++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
    ! kill -0 "$1" 2>/dev/null
  }
  if [ -z "$win" ]; then
    echo "demo: the downloader's window did not come up" >&2
  else
    sleep 0.5; shot welcome
    # The start button: centred, its lower edge 180 points above the window's (640x400).
    click "$(px 320)" "$(px 192)"
    sleep 3; shot downloading
    # Stop and continue share one place: centred, one button height above the bottom.
    click "$(px 320)" "$(px 346)"
    sleep 2; shot stopped
    click "$(px 320)" "$(px 346)"
    sleep 1; shot continued
    if [ "$(id -u)" -ne 0 ]; then
      # Once the download is complete the password dialog comes up: a second window.
      dialog=""
      for _ in $(seq 600); do
        dialog=$(xdotool search --name "Lumidesk下载器" 2>/dev/null | grep -vx "$win" | head -n 1) && [ -n "$dialog" ] && break
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
      done
      if [ -n "$dialog" ]; then
        sleep 0.5; win_main=$win; win=$dialog; shot password; win=$win_main
        xdotool windowactivate --sync "$dialog" 2>/dev/null || true
        printf '%s' "$password" | xdotool type --delay 20 --file /dev/stdin 2>/dev/null || true
        xdotool key --clearmodifiers Return 2>/dev/null || true
      fi
    fi
  fi
  password=""
  # A successful road ends the downloader by itself; on any other its window stays open on
  # the road's last screen, which is kept and then closed, as the user would close it.
  if ! ended_within "$app_pid" 90; then
    shot ending
    echo "demo: the downloader is still open at the end of its road; closing it"
    kill -TERM "$app_pid" 2>/dev/null || true
    ended_within "$app_pid" 15 || kill -KILL "$app_pid" 2>/dev/null || true
  fi
  wait "$app_pid" && status=0 || status=$?
fi
echo "demo: the downloader ended with status $status"
if [ -f "$HOME/Library/Logs/Lumidesk.log" ]; then
  echo "demo: the demo Lumidesk program says: $(tail -n 1 "$HOME/Library/Logs/Lumidesk.log")"
fi
exit "$status"
