#!/usr/bin/env bash
# Builds the Octave package labrix-VERSION.tar.gz in the repository root:
#   DESCRIPTION, COPYING, INDEX       from packaging/
#   README.md, and doc/ (installed with the package): the README, the
#           notes of doc/ (user's guide, performance, testing, building,
#           known limits, CONTRIBUTING) and the README's pictures
#   inst/   the class, the demos and Contents.m (toolbox/); Contents.m
#           again in inst/labrix/, which PKG_ADD puts on the path so that
#           `help labrix` shows it (help NAME shows NAME/Contents.m of a
#           path folder named NAME)
#   src/    the C++ sources, packaging/Makefile, and in src/help/ the
#           help-only .m files of the modules, which the Makefile installs
#           beside the modules (see packaging/Makefile for why).
# VERSION is the project version of CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(Labrix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "make_dist: no project version in CMakeLists.txt" >&2; exit 1; }
name="labrix-$version"
stage="${DIST_STAGE:-build/dist}"
modules=(labrixgate labrixnew labrixset colshift)

rm -rf "$stage/$name"
mkdir -p "$stage/$name/inst" "$stage/$name/src/help"
pkg="$stage/$name"

sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date +%Y-%m-%d)/" packaging/DESCRIPTION.in >"$pkg/DESCRIPTION"
cp packaging/COPYING packaging/INDEX README.md "$pkg/"
cp packaging/Makefile "$pkg/src/Makefile"
mkdir -p "$pkg/doc" "$pkg/inst/labrix"
cp README.md doc/*.md doc/*.png "$pkg/doc/"
cp packaging/inst/PKG_ADD packaging/inst/PKG_DEL "$pkg/inst/"
cp toolbox/Contents.m "$pkg/inst/labrix/"

for f in toolbox/*.m; do
  base=$(basename "$f" .m)
  if [[ " ${modules[*]} " == *" $base "* ]]; then
    cp "$f" "$pkg/src/help/"
  else
    cp "$f" "$pkg/inst/"
  fi
done
# Helpers of the demos, private to the functions of inst/.
mkdir -p "$pkg/inst/private"
cp toolbox/private/*.m "$pkg/inst/private/"
for m in "${modules[@]}"; do
  [ -f "$pkg/src/help/$m.m" ] || { echo "make_dist: toolbox/$m.m is missing" >&2; exit 1; }
done

# gridflow/ (the grid solver) holds headers only.
for dir in allocation optimizer optimizer/moves cutengine gridflow gateway creator updater colshift hosts; do
  mkdir -p "$pkg/src/$dir"
  if compgen -G "$dir/*.cpp" >/dev/null; then cp "$dir"/*.cpp "$pkg/src/$dir/"; fi
  if compgen -G "$dir/*.h" >/dev/null; then cp "$dir"/*.h "$pkg/src/$dir/"; fi
done

tar -czf "$name.tar.gz" -C "$stage" "$name"
echo "$name.tar.gz"
