#!/usr/bin/env bash
# render_headless on the demo scene: a training camera, the viewer's first frame, a look-at pose and
# a camera path make PNG files of the right size (the background colour where nothing is drawn); a
# camera the scene lacks, a broken path and bad arguments fail.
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

# Looking away from the scene: nothing but the background.
pixel() {
    # The top-left pixel: whatever a row's filter, its first pixel is stored as it is.
    python3 -c '
import struct, sys, zlib
d, pos, idat = open(sys.argv[1], "rb").read(), 8, b""
while pos < len(d):
    length, kind = struct.unpack(">I4s", d[pos:pos + 8])
    idat += d[pos + 8:pos + 8 + length] if kind == b"IDAT" else b""
    pos += 12 + length
print("%d,%d,%d" % tuple(zlib.decompress(idat)[1:4]))' "$1"
}
"$tool" --look-at 0 1 5 0 1 50 --width 64 --height 48 --background 10,200,30 --out "$work/background.png" "$ply"
[ "$(pixel "$work/background.png")" = "10,200,30" ] || { echo "FAIL: background is $(pixel "$work/background.png")"; exit 1; }

# A path of two keys 0.5 s apart at 10 frames a second: six frames, numbered, with a progress line.
cat >"$work/path.json" <<'JSON'
{"keys": [{"time": 1.0, "position": [0, 1, 5], "orientation": [1, 0, 0, 0]},
          {"time": 1.5, "position": [0, 1, 4], "orientation": [0.9659258, 0, 0.258819, 0], "fovY": 60}]}
JSON
"$tool" --path "$work/path.json" --fps 10 --width 96 --height 64 --out "$work/frames" "$ply" >"$work/path.log"
[ "$(ls "$work/frames")" = "$(printf 'frame_%05d.png\n' 0 1 2 3 4 5)" ] || { echo "FAIL: frames $(ls "$work/frames")"; exit 1; }
expect_size "$work/frames/frame_00005.png" 96x64
grep -q "frame 6/6" "$work/path.log" || { echo "FAIL: no progress line"; cat "$work/path.log"; exit 1; }
cmp -s "$work/frames/frame_00000.png" "$work/frames/frame_00005.png" && { echo "FAIL: the path does not move"; exit 1; }

# Rendered again at fewer frames a second into the same folder: the earlier render's later frames,
# which a video of the folder would play after the new ones, are named in a warning (and kept: they
# may be someone's own images).
touch "$work/frames/notes.txt" "$work/frames/frame_00009.jpg"
"$tool" --path "$work/path.json" --fps 4 --width 96 --height 64 --out "$work/frames" "$ply" >"$work/rerender.log"
grep -q "^\[WARNING\] \"$work/frames\" also holds 3 frames numbered from frame_00003.png on, of an earlier render" \
    "$work/rerender.log" || { echo "FAIL: the earlier render's frames are not told"; cat "$work/rerender.log"; exit 1; }
"$tool" --path "$work/path.json" --fps 10 --width 96 --height 64 --out "$work/frames" "$ply" >"$work/rerender.log"
grep -q "WARNING" "$work/rerender.log" && { echo "FAIL: a warning without later frames"; cat "$work/rerender.log"; exit 1; }

set +e
"$tool" --camera 99 --out "$work/none.png" "$ply" >"$work/missing_camera.log" 2>&1
code=$?
"$tool" --out "$work/none.png" >"$work/usage.log" 2>&1
usage_code=$?
echo '{"keys": [{"time": 0, "position": [0, 0, 0], "orientation": [0, 0, 0, 0]}]}' >"$work/broken.json"
"$tool" --path "$work/broken.json" --out "$work/none" "$ply" >"$work/broken_path.log" 2>&1
broken_code=$?
# Keys 3e38 s apart: more frames than an int counts (and a span beyond float range).
echo '{"keys": [{"time": -3e38, "position": [0, 0, 0], "orientation": [1, 0, 0, 0]},
                {"time": 3e38, "position": [0, 0, 1], "orientation": [1, 0, 0, 0]}]}' >"$work/endless.json"
"$tool" --path "$work/endless.json" --out "$work/none" "$ply" >"$work/endless_path.log" 2>&1
endless_code=$?
bad_arguments=()
for args in "--path $work/path.json --camera 1" "--path $work/path.json --fov 30" "--fps 10" "--background 300,0,0"; do
    # shellcheck disable=SC2086
    "$tool" $args --out "$work/none" "$ply" >"$work/bad_arguments.log" 2>&1
    bad_arguments+=("$?")
done
set -e
[ "$code" = 1 ] || { echo "FAIL: missing camera exits with $code"; exit 1; }
grep -q "no training camera 99" "$work/missing_camera.log" || { echo "FAIL: no message"; exit 1; }
[ "$usage_code" = 2 ] || { echo "FAIL: no scene exits with $usage_code"; exit 1; }
grep -q "^usage: render_headless" "$work/usage.log" || { echo "FAIL: no usage text"; exit 1; }
[ "$broken_code" = 1 ] || { echo "FAIL: a broken path exits with $broken_code"; exit 1; }
grep -q 'is unusable (key 0): "orientation" is no rotation' "$work/broken_path.log" ||
    { echo "FAIL: no reason for the broken path"; cat "$work/broken_path.log"; exit 1; }
[ "$endless_code" = 1 ] || { echo "FAIL: an endless path exits with $endless_code"; cat "$work/endless_path.log"; exit 1; }
grep -q 'lasts 6e+38 s: at 30 a second that is 1.8e+40 frames, more than can be numbered' "$work/endless_path.log" ||
    { echo "FAIL: no reason for the endless path"; cat "$work/endless_path.log"; exit 1; }
[ "${bad_arguments[*]}" = "2 2 2 2" ] || { echo "FAIL: bad arguments exit with ${bad_arguments[*]}"; exit 1; }
[ ! -e "$work/none.png" ] && [ ! -e "$work/none" ] || { echo "FAIL: a failed render wrote a file"; exit 1; }
echo PASS
