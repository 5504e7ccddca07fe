#!/usr/bin/env bash
# tools/expand_shader, the text pass the SPIR-V build and the shader checks go through: a real shader
# comes out whole (version line first, its pieces in, defines in order), a missing piece fails with
# exit code 1 and a message naming both files, and no argument is a usage error (2).
# Usage: expand_shader_test.sh <expand_shader> <scratch dir>   (run from the source tree)
set -u
expand="$1"
scratch="$2"
rm -rf "$scratch" && mkdir -p "$scratch"
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

out="$("$expand" shader/multi_radixsort_scan.glsl)" || fail "multi_radixsort_scan.glsl: exit code $?"
[ "$(head -n 1 <<<"$out")" = "#version 460" ] || fail "the first line is not the version line: $(head -n 1 <<<"$out")"
grep -q '^uint ScanDigitColumn(uint rows)$' <<<"$out" || fail "the digit scan piece is not in"
grep -q '^#define RADIX 256$' <<<"$out" || fail "the shader's own text is not in"
! grep -q '^[[:space:]]*#[[:space:]]*include' <<<"$out" || fail "an include line is left"

out="$("$expand" shader/splat_cull_compute.glsl SCATTER "SH_DEGREE 2")" || fail "splat_cull_compute.glsl: exit code $?"
[ "$(sed -n 2,3p <<<"$out")" = $'#define SCATTER\n#define SH_DEGREE 2' ] || fail "the defines: $(sed -n 2,3p <<<"$out")"

printf '/*%%%%HEADER%%%%*/\n#include "gone.glsl"\n' >"$scratch/top.glsl"
"$expand" "$scratch/top.glsl" >"$scratch/out" 2>"$scratch/err"
code=$?
[ "$code" = 1 ] || fail "a missing piece: exit code $code"
[ ! -s "$scratch/out" ] || fail "a missing piece: something was written: $(cat "$scratch/out")"
expected="expand_shader: \"$scratch/top.glsl\" line 2 includes \"gone.glsl\", which cannot be read ($scratch/gone.glsl: No such file or directory)"
[ "$(cat "$scratch/err")" = "$expected" ] || fail "a missing piece: message $(cat "$scratch/err")"

"$expand" "$scratch/absent.glsl" >/dev/null 2>"$scratch/err"
code=$?
[ "$code" = 1 ] || fail "a missing file: exit code $code"
[ "$(cat "$scratch/err")" = "expand_shader: cannot read $scratch/absent.glsl: No such file or directory" ] || fail "a missing file: $(cat "$scratch/err")"

"$expand" >/dev/null 2>&1
code=$?
[ "$code" = 2 ] || fail "no argument: exit code $code"
exit $status
