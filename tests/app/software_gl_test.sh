#!/usr/bin/env bash
# scripts/mesa-software-gl on the display the tests run on (Mesa's llvmpipe under Xvfb): it sets the two
# variables that let the software renderer run the viewer, keeps ones the caller set, and the viewer
# then gets past its driver check. Usage: software_gl_test.sh REPO_ROOT TRIVELMONT SCRATCH_DIR
set -u
root="$1"
binary="$2"
scratch="$3"
rm -rf "$scratch" && mkdir -p "$scratch"
if ! command -v glxinfo >/dev/null 2>&1 || ! glxinfo -B >/dev/null 2>&1; then
    echo "SKIP: needs glxinfo and a display"
    exit 77
fi
if ! glxinfo -B | grep -qE '^OpenGL renderer string: .*(llvmpipe|softpipe)'; then
    echo "SKIP: the display's OpenGL is not Mesa's software renderer"
    exit 77
fi
failures=0
fail() {
    echo "FAIL $1"
    failures=$((failures + 1))
}

got="$(env -u MESA_GL_VERSION_OVERRIDE -u MESA_GLSL_VERSION_OVERRIDE bash -c \
    "source '$root/scripts/mesa-software-gl' >/dev/null; echo \"\$MESA_GL_VERSION_OVERRIDE \$MESA_GLSL_VERSION_OVERRIDE\"")"
[ "$got" = "4.6COMPAT 460" ] || fail "unset variables: got '$got'"

said="$(env -u MESA_GL_VERSION_OVERRIDE -u MESA_GLSL_VERSION_OVERRIDE bash -c "source '$root/scripts/mesa-software-gl'")"
case "$said" in
*"MESA_GL_VERSION_OVERRIDE=4.6COMPAT MESA_GLSL_VERSION_OVERRIDE=460"*) ;;
*) fail "it says what it sets: '$said'" ;;
esac

got="$(env -u MESA_GLSL_VERSION_OVERRIDE MESA_GL_VERSION_OVERRIDE=4.6 bash -c \
    "source '$root/scripts/mesa-software-gl' >/dev/null; echo \"\$MESA_GL_VERSION_OVERRIDE [\${MESA_GLSL_VERSION_OVERRIDE:-}]\"")"
[ "$got" = "4.6 []" ] || fail "a variable the caller set is kept: got '$got'"

# The viewer with what it set gets past the driver check: an empty scene file ends it later, at the file.
: >"$scratch/empty.ply"
env -u MESA_GL_VERSION_OVERRIDE -u MESA_GLSL_VERSION_OVERRIDE bash -c \
    "source '$root/scripts/mesa-software-gl' >/dev/null; cd '$root'; timeout 60 '$binary' '$scratch/empty.ply'" \
    >"$scratch/run.out" 2>&1
if grep -q "is needed, but the driver offers" "$scratch/run.out" || ! grep -q "GaussianCloud" "$scratch/run.out"; then
    fail "the viewer passes the driver check and fails at the empty scene:"
    cat "$scratch/run.out"
fi
[ "$failures" = 0 ] && echo "PASS" && exit 0
exit 1
