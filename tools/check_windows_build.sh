#!/usr/bin/env bash
# Checks the Windows cross-build in BUILD_DIR/mex (`make cross-windows`):
# every binary is a 64-bit Windows DLL, each module exports mexFunction, the
# names that labrixgate, labrixnew and labrixset import from liblabrix.dll are exported
# by it, and nothing needs a DLL that a Windows machine lacks (the MinGW
# runtime is linked in; the test host stands in for the host's own DLLs).
# Prints "N passed, N failed" last and fails on any failure.
set -euo pipefail
dir="${1:?usage: check_windows_build.sh BUILD_DIR}/mex"
objdump=x86_64-w64-mingw32-objdump
passed=0
failed=0
check() {  # check NAME COMMAND...: one line per check
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok      $name"
  else failed=$((failed + 1)); echo "FAILED  $name"; fi
}

# The DLLs a binary imports, one a line, lower case.
imported_dlls() { $objdump -p "$1" | sed -n 's/^[ \t]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u; }
# The names a binary imports from one DLL.
imported_from() {
  $objdump -p "$1" | awk -v dll="$2" '
    /^[ \t]*DLL Name: / { inside = (tolower($3) == tolower(dll)); next }
    /^[ \t]*$/ { next }
    inside && NF == 3 && $1 ~ /^[0-9a-f]+$/ { print $3 }
    /^[ \t]*The Export Tables/ { inside = 0 }' | sort -u
}
# The names a binary exports.
exported() { $objdump -p "$1" | sed -n 's/^\s*\[ *[0-9]*\] \([A-Za-z_][A-Za-z0-9_@?$]*\)$/\1/p' | sort -u; }

is_pe64_dll() { $objdump -f "$1" 2>/dev/null | grep -q 'file format pei-x86-64'; }
exports_mex_function() { exported "$1" | grep -qx mexFunction; }
imports_resolved() {
  local needed missing
  needed=$(imported_from "$1" liblabrix.dll)
  [ -n "$needed" ] || { echo "  $1 imports nothing from liblabrix.dll"; return 1; }
  missing=$(comm -23 <(echo "$needed") <(exported "$dir/liblabrix.dll"))
  [ -z "$missing" ] || { echo "  not exported by liblabrix.dll: $missing"; return 1; }
}
only_system_dlls() {
  local others
  others=$(imported_dlls "$1" | grep -vxE 'kernel32\.dll|msvcrt\.dll|user32\.dll|advapi32\.dll|api-ms-win-.*\.dll|liblabrix\.dll|liblabrix_testhost\.dll' || true)
  [ -z "$others" ] || { echo "  $1 needs: $others"; return 1; }
}

for f in liblabrix.dll liblabrix_testhost.dll labrixgate.mexw64 labrixnew.mexw64 labrixset.mexw64 colshift.mexw64; do
  check "$f is a 64-bit Windows DLL" is_pe64_dll "$dir/$f"
  check "$f needs only system DLLs and ours" only_system_dlls "$dir/$f"
done
for m in labrixgate labrixnew labrixset colshift; do
  check "$m.mexw64 exports mexFunction" exports_mex_function "$dir/$m.mexw64"
done
for m in labrixgate labrixnew labrixset; do
  check "$m.mexw64 finds what it imports in liblabrix.dll" imports_resolved "$dir/$m.mexw64"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
