#!/usr/bin/env bash
# Compiles one compute shader file of shader/ to SPIR-V for Vulkan 1.1 with glslangValidator, after the
# text pass the viewer's Program applies, done by the viewer's own code (tools/expand_shader): includes
# expanded, the HEADER marker made "#version 460" (glslangValidator then defines VULKAN, which the
# subgroup sorting shaders use for their push-constant block).
# Usage: compile_spirv.sh <expand_shader> <file> <output.spv>
set -euo pipefail
expand="$1"
file="$2"
output="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$expand" "$file" >"$work/shader.comp"
mkdir -p "$(dirname "$output")"
glslangValidator -V --target-env vulkan1.1 -S comp -o "$output" "$work/shader.comp" >"$work/log" || {
    cat "$work/log" >&2
    exit 1
}
