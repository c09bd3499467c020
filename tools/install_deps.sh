#!/usr/bin/env bash
# Installs the Debian packages of the named sets, when missing:
#   tools/install_deps.sh [SET...]
# Sets: demo (the Octave modules and the demo), test (the native and Octave
# suites, the sanitizer build), memcheck, bench, cross (the Windows
# cross-build), all (every set; the default). A set includes what it builds
# on: test, memcheck and bench include demo. LABRIX_EXTRA_PACKAGES adds
# packages to any set. As root it runs `apt-get update` once and
# `apt-get install -y`; otherwise it prints the one command to run and fails.
set -euo pipefail

declare -A sets=(
  [demo]="cmake g++ make octave liboctave-dev"
  [test]="googletest libgtest-dev octave-parallel"
  [memcheck]="googletest libgtest-dev valgrind"
  [bench]="libbenchmark-dev liblemon-dev libboost-graph-dev"
  [cross]="cmake make g++-mingw-w64-x86-64"
)
[ $# -eq 0 ] && set -- all

packages=()
for set in "$@"; do
  case "$set" in
    all) packages+=(${sets[demo]} ${sets[test]} ${sets[memcheck]} ${sets[bench]} ${sets[cross]}) ;;
    demo|cross) packages+=(${sets[$set]}) ;;
    test|memcheck|bench) packages+=(${sets[demo]} ${sets[$set]}) ;;
    *) echo "install_deps: unknown set '$set' (demo, test, memcheck, bench, cross, all)" >&2; exit 2 ;;
  esac
done
if [ "${LABRIX_EXTRA_PACKAGES:-}" != "" ]; then
  read -r -a extra <<<"$LABRIX_EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
