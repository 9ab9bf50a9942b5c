#!/bin/sh
# Runs a test program under wine and tells a launch that failed from a test that failed.
#   sh wine-test-launcher.sh <wine> [its arguments...] <test program> [test arguments...]
# The test main (tests/support/test_main.cpp) keeps a record in the file that
# QORIN_TEST_STATUS_FILE names: "started" as its first act, "returned" when main returns.
#   - No "started": wine never got the program to its main, and no test ran. That launch is
#     reported as such and made once more (once only).
#   - "started" without "returned": the program ended in the middle, a crash. Wine's debugger can
#     end a crashed program with status 0, so the run fails whatever the status.
#   - Both: the program's status stands. A program that reached main is never run again.
# The test program writes the record through wine's drive Z:, the root of the Unix tree.
set -u
program=
for argument in "$@"; do
  case $argument in
    *.exe) program=$argument; break ;;
  esac
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/qorin-test-launch.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
record=$dir/status
export QORIN_TEST_STATUS_FILE="Z:$record"

attempt=1
while :; do
  rm -f "$record"
  "$@"
  status=$?
  if grep -qx started "$record" 2>/dev/null; then
    grep -qx returned "$record" && exit $status
    echo "wine-test-launcher: ${program:-$*} ended (status $status) before its main returned: it crashed" >&2
    [ $status -ne 0 ] && exit $status
    exit 1
  fi
  echo "wine-test-launcher: LAUNCH FAILURE: ${program:-$*} never reached its main (wine's status $status): no test ran" >&2
  if [ $attempt -eq 2 ]; then
    echo "wine-test-launcher: it failed to start twice; giving up" >&2
    [ $status -ne 0 ] && exit $status
    exit 1
  fi
  echo "wine-test-launcher: starting it once more" >&2
  attempt=2
done
