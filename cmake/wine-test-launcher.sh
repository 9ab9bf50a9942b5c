#!/bin/sh
# Runs a test program under wine and tells a launch that failed from a test that failed.
#   sh wine-test-launcher.sh <wine> [its arguments...] <test program> [test arguments...]
# The test main (tests/support/test_main.cpp) keeps a record in the file that
# QORIN_TEST_STATUS_FILE names: "started" as its first act, "returned <status>" when main returns,
# and "crashed <exception code>" when the program crashes after that.
#   - No "started": wine never got the program to its main, and no test ran. That launch is
#     reported as such and made once more (once only).
#   - "started" without "returned": the program ended in the middle, a crash. A crash can end a
#     program with status 0, so the run fails whatever the status.
#   - "crashed": the program crashed after its main returned (a static or thread-local destructor,
#     a library's unload); it fails whatever the status.
#   - "returned" with a status other than the process's: the process failed after main returned;
#     it fails, and an abort of glibc's loader as wine's process ends is named as such.
#   - Otherwise the program's status stands. A program that reached main is never run again.
# The test program writes the record through wine's drive Z:, the root of the Unix tree. What it
# writes to stderr is also kept, to name what ended it.
set -u
program=
for argument in "$@"; do
  case $argument in
    *.exe) program=$argument; break ;;
  esac
done
program=${program:-$*}
dir=$(mktemp -d "${TMPDIR:-/tmp}/qorin-test-launch.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
record=$dir/status
export QORIN_TEST_STATUS_FILE="Z:$record"

say() {
  echo "wine-test-launcher: $*" >&2
}

attempt=1
while :; do
  rm -f "$record" "$dir/stderr" "$dir/rc"
  # stdout as it is; stderr to stderr and to a file, through tee.
  { { "$@" 2>&1 1>&3 3>&-; echo $? >"$dir/rc"; } | tee "$dir/stderr" >&2; } 3>&1
  status=$(cat "$dir/rc" 2>/dev/null) || status=1
  if grep -qx started "$record" 2>/dev/null; then
    crashed=$(sed -n 's/^crashed //p' "$record" | head -n 1)
    returned=$(sed -n 's/^returned //p' "$record" | head -n 1)
    failed=$status
    [ "$failed" -ne 0 ] || failed=1
    if [ -n "$crashed" ]; then
      say "$program crashed after its main returned${returned:+ $returned} (exception $crashed," \
          "status $status): in a static or thread-local destructor or a library's unload"
      exit $failed
    fi
    if [ -z "$returned" ]; then
      say "$program ended (status $status) before its main returned: it crashed"
      exit $failed
    fi
    [ "$status" -eq $((returned & 255)) ] && exit "$status"
    if grep -q "Inconsistency detected by ld.so" "$dir/stderr"; then
      say "$program returned $returned from its main, then glibc's loader (ld.so) aborted the" \
          "process as wine ended it (status $status): its tests had run; the abort is in wine's" \
          "or glibc's exit"
    else
      say "$program returned $returned from its main, then the process ended with status $status:" \
          "it failed after main returned"
    fi
    exit $failed
  fi
  say "LAUNCH FAILURE: $program never reached its main (wine's status $status): no test ran"
  if [ $attempt -eq 2 ]; then
    say "it failed to start twice; giving up"
    [ "$status" -ne 0 ] && exit "$status"
    exit 1
  fi
  say "starting it once more"
  attempt=2
done
