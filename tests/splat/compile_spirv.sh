#!/usr/bin/env bash
# Compiles one compute shader file of shader/ to SPIR-V for Vulkan 1.1 with glslangValidator, after
# the macro expansion the viewer's Program applies to the HEADER marker (glslangValidator then defines
# VULKAN, which the subgroup sorting shaders use for their push-constant block).
# Usage: compile_spirv.sh <file> <output.spv>
set -euo pipefail
file="$1"
output="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sed -e 's|/\*%%HEADER%%\*/|#version 460|' "$file" >"$work/shader.comp"
mkdir -p "$(dirname "$output")"
glslangValidator -V --target-env vulkan1.1 -S comp -o "$output" "$work/shader.comp" >"$work/log" || {
    cat "$work/log" >&2
    exit 1
}
