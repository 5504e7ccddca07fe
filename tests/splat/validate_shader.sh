#!/usr/bin/env bash
# Compiles one shader file for OpenGL with glslangValidator, after the text pass the viewer's Program
# applies, done by the viewer's own code (tools/expand_shader): includes expanded, the HEADER marker
# made "#version 460" and the DEFINES marker the given "#define" lines.
# Usage: validate_shader.sh <expand_shader> <file> <stage: vert|geom|frag|comp> [define ...]
set -euo pipefail
expand="$1"
file="$2"
stage="$3"
shift 3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The viewer's context offers 8 atomic counter bindings (the presort counter sits at binding 4).
glslangValidator -c | sed 's/^MaxAtomicCounterBindings .*/MaxAtomicCounterBindings 8/' >"$work/limits.conf"
"$expand" "$file" "$@" >"$work/shader.$stage"
glslangValidator "$work/limits.conf" -S "$stage" "$work/shader.$stage"
