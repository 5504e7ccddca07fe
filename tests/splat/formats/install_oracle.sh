#!/usr/bin/env bash
# Installs the format oracle (@playcanvas/splat-transform, pinned by oracle/package-lock.json) into
# the build tree with `npm ci`, once per lock file. Test-only: the viewer never needs it. Without
# npm or the registry it says so and leaves the oracle out; the tests that need it then skip.
set -uo pipefail
source_dir="$1"
target="$2/oracle"
lock="$source_dir/tests/splat/formats/oracle/package-lock.json"
if ! command -v npm >/dev/null 2>&1; then
    echo "SKIP: npm is not installed; the format oracle tests will skip"
    exit 0
fi
mkdir -p "$target"
if [ -x "$target/node_modules/.bin/splat-transform" ] && cmp -s "$lock" "$target/package-lock.json"; then
    echo "format oracle already installed in $target"
    exit 0
fi
rm -rf "$target/node_modules" "$target/package-lock.json"
cp "$source_dir/tests/splat/formats/oracle/package.json" "$lock" "$target/"
if ! (cd "$target" && npm ci --no-audit --no-fund --loglevel=error); then
    rm -rf "$target/node_modules"
    echo "SKIP: npm ci failed (no registry?); the format oracle tests will skip"
    exit 0
fi
"$target/node_modules/.bin/splat-transform" --version
