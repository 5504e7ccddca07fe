#!/usr/bin/env bash
# Reruns an asset tool into a scratch folder and compares its files with the committed ones.
# Usage: compare_assets.sh SCRATCH_DIR TOOL ASSET_DIR FILE...
set -eu
scratch="$1" tool="$2" asset_dir="$3"
shift 3
rm -rf "$scratch" && mkdir -p "$scratch"
case "$(basename "$tool")" in
font_baker)
    "$tool" /usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Medium.ttf "$scratch/JetBrainsMono-Medium" >/dev/null
    ;;
*)
    "$tool" "$scratch" >/dev/null
    ;;
esac
status=0
for file in "$@"; do
    if ! cmp -s "$scratch/$file" "$asset_dir/$file"; then
        echo "FAIL: $asset_dir/$file differs from what $(basename "$tool") makes now; rerun the tool and commit"
        status=1
    fi
done
[ "$status" = 0 ] && echo "all assets up to date"
exit "$status"
