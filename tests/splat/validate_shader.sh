#!/usr/bin/env bash
# Compiles one shader file for OpenGL with glslangValidator, after the same macro expansion the
# viewer's Program does: the HEADER marker becomes "#version 460" and the DEFINES marker the given
# "#define" lines. Usage: validate_shader.sh <file> <stage: vert|geom|frag|comp> [define ...]
set -euo pipefail
file="$1"
stage="$2"
shift 2
defines=""
for name in "$@"; do
    defines="${defines}#define ${name}\\n"
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The viewer's context offers 8 atomic counter bindings (the presort counter sits at binding 4).
glslangValidator -c | sed 's/^MaxAtomicCounterBindings .*/MaxAtomicCounterBindings 8/' >"$work/limits.conf"
sed -e 's|/\*%%HEADER%%\*/|#version 460|' -e "s|/\\*%%DEFINES%%\\*/|${defines}|" "$file" >"$work/shader.$stage"
glslangValidator "$work/limits.conf" -S "$stage" "$work/shader.$stage"
