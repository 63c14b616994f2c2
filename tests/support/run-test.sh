#!/bin/sh
# Runs one test program for CTest (and its listing at build time), marked as this run's:
#   run-test.sh <build folder> <program> [arguments...]
# LUMIDESK_TEST_SUITE names the build and the CTest run (its process, our parent), and every
# process the test starts inherits it, so the suite's last test (leftover-check.sh) finds
# whatever a test left running, and nothing of another run or of other work on the machine.
# The session bus is one that does not exist: a window test's toolkit finds no bus, instead
# of having one started for it (autolaunch) that outlives the test and its display.
LUMIDESK_TEST_SUITE="$1:$PPID"
shift
DBUS_SESSION_BUS_ADDRESS="unix:path=${LUMIDESK_TEST_SUITE%:*}/no-session-bus"
export LUMIDESK_TEST_SUITE DBUS_SESSION_BUS_ADDRESS
exec "$@"
