#!/usr/bin/env bash
# capture_formats.sh ORACLE CONVERT RENDER WORK: the real capture converted to each shared format
# (.spz, compressed PLY, SOG bundled, unbundled and streamed by the oracle; .ksplat of every level
# by the three.js viewer's tools; .spz, .splat and compressed PLY by our convert; a .ply.gz)
# renders within that format's quantisation error of the PLY. SOG is written without SH bands
# (with them the oracle takes most of an hour on a CPU) and held to the PLY without them. Prints
# sizes and PSNRs. Skips (77) without the capture or the oracle.
set -euo pipefail
oracle="$1" convert="$2" render="$3" work="$4"
data="${TRIVELMONT_TESTDATA:-$(cd "$(dirname "$0")/../../.." && pwd)/../shared/testdata}"
capture="$data/medium_playbot/playbot_lod0.ply"
if [ ! -f "$capture" ]; then
    echo "SKIP: the capture $capture is not there"
    exit 77
fi
if [ ! -x "$oracle" ]; then
    echo "SKIP: splat-transform is not installed (formats.oracle_install)"
    exit 77
fi
make_ksplat="$(dirname "$oracle")/../../make_ksplat.mjs"
rm -rf "$work" && mkdir -p "$work"
"$oracle" -q -w "$capture" "$work/theirs.spz"
"$oracle" -q -w "$capture" "$work/theirs.compressed.ply"
"$convert" "$capture" "$work/ours.spz"
"$convert" "$capture" "$work/ours.splat"
"$convert" "$capture" "$work/ours.compressed.ply"
gzip -1 -c "$capture" > "$work/ours.ply.gz"
for level in 0 1 2; do
    node "$make_ksplat" "$capture" "$work/level$level.ksplat" "$level" 2 >/dev/null
done
# Our round trip back to a PLY, which must render as the .spz it came from.
"$convert" "$work/ours.spz" "$work/ours_spz_back.ply"

view=(--look-at 0 -0.6 3 0 -0.5 0 --fov 45 --width 640 --height 480)
# .splat keeps no SH beyond band 0 (the capture has degree 2): it is also held to the PLY
# without those bands, which isolates its 8-bit quantisation.
"$oracle" -q -w "$capture" -H 0 "$work/band0.ply"
"$oracle" -q -w -g cpu "$work/band0.ply" "$work/theirs.sog"
"$oracle" -q -w -g cpu "$work/band0.ply" "$work/sog_folder/meta.json"
# Two levels of the same splats: any scene makes a level, and the finest is the one drawn.
"$oracle" -q -w -g cpu "$work/band0.ply" -l 0 "$work/band0.ply" -l 1 "$work/streamed/lod-meta.json"
"$render" "${view[@]}" --out "$work/ply.png" "$capture" >/dev/null
"$render" "${view[@]}" --out "$work/band0.png" "$work/band0.ply" >/dev/null
status=0
# file, reference render, lowest PSNR in dB: a few dB under what was measured (.spz 48.9,
# compressed PLY 57.3 (ours 57.2), .splat 33.5 against the PLY and 58.3 against its band 0,
# .ksplat 56.3, 55.9 and 52.3 at levels 0 to 2, SOG 61.6 against band 0; a .ply.gz is the PLY).
while read -r name reference floor; do
    [ -f "$work/$name.png" ] || "$render" "${view[@]}" --out "$work/$name.png" "$work/$name" >/dev/null
    psnr="$(compare -metric PSNR "$work/$reference.png" "$work/$name.png" null: 2>&1 || true)"
    size="$(du -sb "$work/$name" | cut -f1)"
    echo "$name: $size bytes, PSNR $psnr dB against $reference (at least $floor)"
    if ! awk -v p="$psnr" -v f="$floor" 'BEGIN { exit !(p == "inf" || p + 0 >= f) }'; then
        echo "  FAIL: $name renders further from the PLY than its quantisation allows"
        status=1
    fi
done <<'LIST'
theirs.spz ply 46
theirs.compressed.ply ply 54
ours.spz ply 46
ours.splat ply 31
ours.splat band0 54
ours_spz_back.ply ply 46
ours.compressed.ply ply 54
ours.ply.gz ply 99
level0.ksplat ply 53
level1.ksplat ply 52
level2.ksplat ply 49
theirs.sog band0 58
sog_folder band0 58
streamed/lod-meta.json band0 58
LIST
if ! cmp -s "$work/ours.spz.png" "$work/ours_spz_back.ply.png"; then
    echo "FAIL: the PLY that convert writes from our .spz renders differently from the .spz"
    status=1
fi
exit $status
