#!/usr/bin/env bash
# render_headless on the demo scene: a training camera, the viewer's first frame and a look-at pose
# make PNG files of the right size; a camera the scene lacks and bad arguments fail.
# Usage: render_headless_test.sh <render_headless> <make_scene> <work dir>
set -euo pipefail
tool="$1"
make_scene="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work"
"$make_scene" demo "$work/scene" >/dev/null
ply="$work/scene/point_cloud/iteration_30000/point_cloud.ply"

png_size() {
    python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); assert d[:8]==b"\x89PNG\r\n\x1a\n"; print("%dx%d" % struct.unpack(">II", d[16:24]))' "$1"
}
expect_size() {
    local got
    got="$(png_size "$1")"
    [ "$got" = "$2" ] || { echo "FAIL: $1 is $got, expected $2"; exit 1; }
}

"$tool" --camera 1 --width 256 --height 192 --out "$work/camera1.png" "$ply"
expect_size "$work/camera1.png" 256x192
"$tool" --viewer --out "$work/viewer.png" "$ply"
expect_size "$work/viewer.png" 1024x768
"$tool" --look-at 0 1 5 0 0 0 --width 160 --height 120 --fov 60 --out "$work/look.png" "$ply"
expect_size "$work/look.png" 160x120

set +e
"$tool" --camera 99 --out "$work/none.png" "$ply" >"$work/missing_camera.log" 2>&1
code=$?
"$tool" --out "$work/none.png" >"$work/usage.log" 2>&1
usage_code=$?
set -e
[ "$code" = 1 ] || { echo "FAIL: missing camera exits with $code"; exit 1; }
grep -q "no training camera 99" "$work/missing_camera.log" || { echo "FAIL: no message"; exit 1; }
[ "$usage_code" = 2 ] || { echo "FAIL: no scene exits with $usage_code"; exit 1; }
grep -q "^usage: render_headless" "$work/usage.log" || { echo "FAIL: no usage text"; exit 1; }
[ ! -e "$work/none.png" ] || { echo "FAIL: a failed render wrote a file"; exit 1; }
echo PASS
