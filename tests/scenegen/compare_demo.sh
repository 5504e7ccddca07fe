#!/usr/bin/env bash
# compare_demo.sh MAKE_SCENE SCRATCH: writes the demo scene into SCRATCH and compares it with demo/.
set -euo pipefail
make_scene="$1"
scratch="$2"
rm -rf "$scratch"
"$make_scene" demo "$scratch" >/dev/null
for file in cameras.json input.ply point_cloud/iteration_30000/point_cloud.ply; do
    if ! cmp -s "$scratch/$file" "demo/$file"; then
        echo "demo/$file differs from what make_scene writes (rerun: make_scene demo demo)"
        exit 1
    fi
done
