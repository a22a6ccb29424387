#!/bin/sh
# The Debian package as cpack makes it passes lintian without errors.
# Usage: lintian_test.sh <build folder>
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/*.deb)
lintian --fail-on error --no-tag-display-limit "$deb"
echo "passed"
