#!/usr/bin/env bash
# Installs the format oracle (@playcanvas/splat-transform) and the three.js viewer whose tools write
# .ksplat fixtures (@mkkellogg/gaussian-splats-3d with three), pinned by oracle/package-lock.json,
# into the build tree with `npm ci`, once per lock file, with the fixture script make_ksplat.mjs.
# Test-only: the viewer never needs them. Without npm or the registry it says so and leaves them
# out; the tests that need them then skip.
set -uo pipefail
source_dir="$1"
target="$2/oracle"
lock="$source_dir/tests/splat/formats/oracle/package-lock.json"
if ! command -v npm >/dev/null 2>&1; then
    echo "SKIP: npm is not installed; the format oracle tests will skip"
    exit 0
fi
mkdir -p "$target"
cp "$source_dir/tests/splat/formats/oracle/make_ksplat.mjs" "$target/"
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
