#!/bin/sh
# The suite's last test: once every other test of this CTest run has ended, no process that
# one of them started may still be running. Such processes carry this run's mark
# (LUMIDESK_TEST_SUITE, set by run-test.sh, which runs this too); those that are only just
# ending get a while to go, the rest are named, stopped, and the check fails.
#   leftover-check.sh [seconds to wait]
# Without the mark itself, so that neither this shell's subshells nor its tools carry it.
if [ -n "${LUMIDESK_TEST_SUITE:-}" ]; then
    exec env -u LUMIDESK_TEST_SUITE LUMIDESK_LEFTOVER_MARK="$LUMIDESK_TEST_SUITE" /bin/sh "$0" "$@"
fi
mark="LUMIDESK_TEST_SUITE=${LUMIDESK_LEFTOVER_MARK:?run by run-test.sh}"
wait=${1:-30}

marked() {
    grep -lsFxz -- "$mark" /proc/[0-9]*/environ | sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p'
}

end=$(($(date +%s) + wait))
left=$(marked)
while [ -n "$left" ] && [ "$(date +%s)" -lt "$end" ]; do
    sleep 0.2
    left=$(marked)
done
[ -z "$left" ] && exit 0

echo "processes started by this run's tests are still running ${wait} s after the last test ended:"
for pid in $left; do
    printf '  %s: %s\n' "$pid" "$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)"
done
# Stopped, so that the run leaves nothing behind even when it fails.
for pid in $left; do kill -KILL "$pid" 2>/dev/null; done
exit 1
