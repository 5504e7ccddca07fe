#!/usr/bin/env bash
# capture_formats.sh ORACLE CONVERT RENDER WORK: the real capture converted to each shared format
# (.spz and compressed PLY by the oracle, .spz and .splat by our convert) renders within that
# format's quantisation error of the PLY. Prints sizes and PSNRs. Skips (77) without the capture
# or the oracle.
set -euo pipefail
oracle="$1" convert="$2" render="$3" work="$4"
capture="$(cd "$(dirname "$0")/../../.." && pwd)/../shared/testdata/medium_playbot/playbot_lod0.ply"
if [ ! -f "$capture" ]; then
    echo "SKIP: the capture $capture is not there"
    exit 77
fi
if [ ! -x "$oracle" ]; then
    echo "SKIP: splat-transform is not installed (formats.oracle_install)"
    exit 77
fi
rm -rf "$work" && mkdir -p "$work"
"$oracle" -q -w "$capture" "$work/theirs.spz"
"$oracle" -q -w "$capture" "$work/theirs.compressed.ply"
"$convert" "$capture" "$work/ours.spz"
"$convert" "$capture" "$work/ours.splat"
# Our round trip back to a PLY, which must render as the .spz it came from.
"$convert" "$work/ours.spz" "$work/ours_spz_back.ply"

view=(--look-at 0 -0.6 3 0 -0.5 0 --fov 45 --width 640 --height 480)
# .splat keeps no SH beyond band 0 (the capture has degree 2): it is also held to the PLY
# without those bands, which isolates its 8-bit quantisation.
"$oracle" -q -w "$capture" -H 0 "$work/band0.ply"
"$render" "${view[@]}" --out "$work/ply.png" "$capture" >/dev/null
"$render" "${view[@]}" --out "$work/band0.png" "$work/band0.ply" >/dev/null
status=0
# file, reference render, lowest PSNR in dB: a few dB under what was measured (.spz 48.9,
# compressed PLY 57.3, .splat 33.5 against the PLY and 58.3 against its band 0).
while read -r name reference floor; do
    [ -f "$work/$name.png" ] || "$render" "${view[@]}" --out "$work/$name.png" "$work/$name" >/dev/null
    psnr="$(compare -metric PSNR "$work/$reference.png" "$work/$name.png" null: 2>&1 || true)"
    size="$(stat -c %s "$work/$name")"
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
LIST
if ! cmp -s "$work/ours.spz.png" "$work/ours_spz_back.ply.png"; then
    echo "FAIL: the PLY that convert writes from our .spz renders differently from the .spz"
    status=1
fi
exit $status
