#!/bin/sh
# The launcher of the test programs under wine (cmake/wine-test-launcher.sh), with a stand-in for
# wine that plays one planned outcome per launch and writes the record as the test main does: a
# launch that never reaches main is made once more, and only once; a program that reached main is
# never run again, whatever its status; a crash fails even when its status is 0, also after main
# returned; a status that is not main's fails, and an abort of glibc's loader at exit is named.
#   sh test_launcher_test.sh <launcher>
set -u
launcher=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/qorin-launcher-test.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
# Outcomes: never:<status>; crash:<status> (before main returned); ran:<status> (main returned
# it); exit:<main's status>:<status>; crashexit:<main's status>:<status> (a crash after main
# returned, recorded); ldso:<main's status> (glibc's loader aborts at exit, status 127).
cat > "$dir/wine" <<'STANDIN'
#!/bin/sh
record=${QORIN_TEST_STATUS_FILE#Z:}
outcome=$(head -n 1 "$PLAN")
sed -i 1d "$PLAN"
echo "$*" >> "$PLAN.launches"
echo "the program's own output"
kind=${outcome%%:*}
main=${outcome#*:}; main=${main%%:*}
status=${outcome##*:}
case $kind in
  never) exit "$main" ;;
  crash) echo started > "$record"; exit "$main" ;;
  ran) printf 'started\nreturned %s\n' "$main" > "$record"; exit "$main" ;;
  exit) printf 'started\nreturned %s\n' "$main" > "$record"; exit "$status" ;;
  crashexit) printf 'started\nreturned %s\ncrashed c0000005\n' "$main" > "$record"
             exit "$status" ;;
  ldso) printf 'started\nreturned %s\n' "$main" > "$record"
        echo "Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion failed!" >&2
        exit 127 ;;
esac
exit 99
STANDIN
chmod +x "$dir/wine"

failures=0
# check <case> <outcomes> <status> <launches> <text the launcher writes, or "">
check() {
  printf '%s\n' $2 > "$dir/plan"
  : > "$dir/plan.launches"
  PLAN=$dir/plan "$launcher" "$dir/wine" case.exe --gtest_filter=One.Case >"$dir/out" 2>"$dir/err"
  status=$?
  launches=$(wc -l < "$dir/plan.launches")
  other=$(grep -cvx 'case.exe --gtest_filter=One.Case' "$dir/plan.launches")  # other arguments
  said=yes
  [ -n "$5" ] && ! grep -q "$5" "$dir/err" && said=no
  # The program's own output stays on stdout, once for each launch.
  [ "$(grep -c "the program's own output" "$dir/out")" -ne "$4" ] && said=no
  if [ "$status" -ne "$3" ] || [ "$launches" -ne "$4" ] || [ "$other" -ne 0 ] || [ $said = no ]; then
    echo "FAILED $1: status $status (expected $3), launches $launches (expected $4)"
    cat "$dir/out" "$dir/err"
    failures=$((failures + 1))
  else
    echo "ok $1"
  fi
}
check "a pass runs once" "ran:0" 0 1 ""
check "a failed test is not run again" "ran:3 ran:0" 3 1 ""
check "a crash with status 0 fails" "crash:0 ran:0" 1 1 "case.exe ended (status 0) before its main returned"
check "a crash keeps its status" "crash:5 ran:0" 5 1 "before its main returned"
check "a launch that never reached main is made once more" "never:1 ran:0" 0 2 \
  "LAUNCH FAILURE: case.exe never reached its main (wine's status 1)"
check "the second launch's outcome stands" "never:1 ran:4" 4 2 "starting it once more"
check "a launch that fails twice ends it" "never:1 never:1 ran:0" 1 2 "failed to start twice"
check "a launch with status 0 that never reached main" "never:0 never:0" 1 2 "wine's status 0"
check "a status that is not main's fails" "exit:0:5 ran:0" 5 1 \
  "case.exe returned 0 from its main, then the process ended with status 5"
check "a status 0 that is not main's fails" "exit:1:0 ran:0" 1 1 "ended with status 0"
check "a crash after main returned fails" "crashexit:0:0 ran:0" 1 1 \
  "case.exe crashed after its main returned 0 (exception c0000005, status 0)"
check "an abort of glibc's loader at exit is named" "ldso:0 ran:0" 127 1 \
  "glibc's loader (ld.so) aborted the process"
[ $failures -eq 0 ] || exit 1
echo "test launcher: passed"
