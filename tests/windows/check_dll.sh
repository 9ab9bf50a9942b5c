#!/bin/sh
# check_dll.sh OBJDUMP DLL EXPORT...: the DLL exports exactly the functions named and needs no DLL
# of the mingw runtime (it is linked in statically, so the DLL ships alone).
set -eu
objdump=$1
dll=$2
shift 2
table=$("$objdump" -p "$dll")
# The export names: the rows of the name pointer table, "[   n] Name".
exports=$(printf '%s\n' "$table" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' |
  sort | tr '\n' ' ')
expected=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
if [ "$exports" != "$expected" ]; then
  echo "check_dll: exports are: $exports"
  echo "check_dll: expected:    $expected"
  exit 1
fi
imports=$(printf '%s\n' "$table" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr '\n' ' ')
echo "check_dll: imports $imports"
for runtime in libstdc++ libgcc libwinpthread; do
  case " $imports" in
    *" $runtime"*) echo "check_dll: needs the mingw runtime's $runtime"; exit 1 ;;
  esac
done
echo "check_dll: passed"
