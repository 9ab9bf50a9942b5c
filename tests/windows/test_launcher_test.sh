#!/bin/sh
# The launcher of the test programs under wine (cmake/wine-test-launcher.sh), with a stand-in for
# wine that plays one planned outcome per launch and writes the record as the test main does: a
# launch that never reaches main is made once more, and only once; a program that reached main is
# never run again, whatever its status; a crash fails even when its status is 0.
#   sh test_launcher_test.sh <launcher>
set -u
launcher=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/qorin-launcher-test.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
cat > "$dir/wine" <<'STANDIN'
#!/bin/sh
record=${QORIN_TEST_STATUS_FILE#Z:}
outcome=$(head -n 1 "$PLAN")
sed -i 1d "$PLAN"
echo "$*" >> "$PLAN.launches"
case $outcome in
  never:*) exit "${outcome#never:}" ;;
  crash:*) echo started > "$record"; exit "${outcome#crash:}" ;;
  ran:*) printf 'started\nreturned\n' > "$record"; exit "${outcome#ran:}" ;;
esac
exit 99
STANDIN
chmod +x "$dir/wine"

failures=0
# check <case> <outcomes> <status> <launches> <text the launcher writes, or "">
check() {
  printf '%s\n' $2 > "$dir/plan"
  : > "$dir/plan.launches"
  PLAN=$dir/plan "$launcher" "$dir/wine" case.exe --gtest_filter=One.Case 2> "$dir/err"
  status=$?
  launches=$(wc -l < "$dir/plan.launches")
  other=$(grep -cvx 'case.exe --gtest_filter=One.Case' "$dir/plan.launches")  # other arguments
  said=yes
  [ -n "$5" ] && ! grep -q "$5" "$dir/err" && said=no
  if [ "$status" -ne "$3" ] || [ "$launches" -ne "$4" ] || [ "$other" -ne 0 ] || [ $said = no ]; then
    echo "FAILED $1: status $status (expected $3), launches $launches (expected $4)"
    cat "$dir/err"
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
[ $failures -eq 0 ] || exit 1
echo "test launcher: passed"
