#!/bin/sh
# A test program that passes its test and then crashes after its main returned
# (crash_at_exit.cpp), run through the launcher as every test program is: each crash fails the
# run, with the launcher's word for it, whether the crash is in the program's static destructor
# or in a library's static or thread-local destructor (run from the library's entry point, where
# the loader would catch it and let the process end with main's status).
#   sh crash_at_exit_test.sh <test program> <launcher> <wine...>
set -u
program=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/qorin-crash-at-exit.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
failures=0
for where in program-static library-static library-thread-local; do
  # The watchdog: a run that hangs fails too.
  QORIN_CRASH_AT_EXIT=$where timeout 120 "$@" "$program" >"$dir/out" 2>"$dir/err"
  status=$?
  if [ $status -ne 0 ] && grep -q '^\[  PASSED  \] 1 test' "$dir/out" &&
     grep -q "crashed after its main returned" "$dir/err"; then
    echo "ok $where: status $status"
  else
    echo "FAILED $where: status $status (a failure expected, after the test passed)"
    cat "$dir/out" "$dir/err"
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] || exit 1
echo "crash at exit: passed"
