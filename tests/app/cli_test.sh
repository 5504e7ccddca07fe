#!/usr/bin/env bash
# End-to-end checks of the command line of the real binary: exact output and exit codes.
# Usage: cli_test.sh PATH_TO_TRIVELMONT SCRATCH_DIR
set -u
binary="$1"
scratch="$2"
rm -rf "$scratch" && mkdir -p "$scratch"
: >"$scratch/scene.ply"
failures=0

usage_and_controls() {
    cat <<'TEXT'
USAGE: trivelmont [options] FILE.ply|FOLDER

Options:
  -h, --help        Print usage and exit.
  -v, --openxr      Launch app in vr mode, using openxr runtime.
  -f, --fullscreen  Launch window in fullscreen.
  -d, --debug       Enable verbose debug logging.
      --full-precision
                    Keep 32-bit float splat records on the GPU.
      --antialiased
                    Draw the scene as trained with antialiasing (gsplat's
                    antialiased mode, whose files do not say so).
      --background COLOUR
                    Background colour, R,G,B (0-255 or 0.0-1.0) or #rrggbb.
      --splat-budget N
                    Draw at most N splats a frame (default 3000000; 0: every
                    splat, without level of detail).
      --lod-threshold PX
                    Merged splats stand in below PX pixels (default 1.5).

Examples:
  trivelmont data/test.ply
  trivelmont -v data/test.ply
  trivelmont run_folder   (opens its highest iteration_N/point_cloud.ply)
  trivelmont scene.sog    (also .spz, .splat, .ksplat, .compressed.ply, .ply.gz,
                          a SOG folder, its meta.json or lod-meta.json)

Desktop controls
----------------
* w a s d - move
* Left Right Up Down - look
* right mouse button - hold down for mouse look
* mouse wheel - fly faster or slower; in orbit mode, come closer or go back
* Ctrl + mouse wheel - narrow or widen the field of view, as Equals and Minus
* o - orbit mode on or off
* left mouse drag - in orbit mode, turn around the framed centre or the point ahead
* x - frame the whole scene; the fly speed follows its size
* Home - back to the start view (training camera 0 where there are cameras)
* q e - roll left and right
* t g - rise and sink along the view's up axis
* gamepad - right stick to rotate, left stick to move, bumpers to roll
* c - toggle between the SfM point cloud (if present) and the splats
* n - jump to the next training camera
* p - jump to the previous training camera
* f - show or hide the floor carpet (where the VR floor lies)
* Return - save the floor 1.5 below the view into <stem>_vr.json
* F1 - show or hide the frame-rate text
* F12 - save a screenshot of the view (without texts) as <stem>_screenshot_NNNN.png beside the scene
* F5 - start or stop recording the camera path into <stem>_path.json beside the scene
* F6 - play the camera path back (again: stop)
* Minus Equals - widen or narrow the field of view (10 to 120 degrees)
* 0 1 2 3 - draw spherical harmonics up to this degree (at most the scene's)
* Escape - quit

VR controls
-----------
* c - toggle between the SfM point cloud (if present) and the splats
* left stick - move along the head's heading
* right stick - snap turn by 30 degrees
* f - show or hide the floor carpet
* single grab - translate the world
* double grab - rotate and translate the world
* triple grab - (double grab, a trigger held) scale, rotate and translate the world
* grab - the grip button; select on simple controllers (no triple grab)
* controllers - drawn while tracked: their axes and a yellow pointer along their aim
* Return - save the placement of the world into <stem>_vr.json
* F1 - show or hide the frame-rate text in the window
* F12 - save a screenshot of the window
* 0 1 2 3 - draw spherical harmonics up to this degree (at most the scene's)
* Escape - quit

TEXT
}

# check NAME EXPECTED_EXIT EXPECTED_STDOUT_FILE ARGS...
check() {
    local name="$1" want_rc="$2" want_file="$3"
    shift 3
    local got_file="$scratch/$name.out"
    # No display: a run that got past the command line would fail on SDL, not hang.
    env -u DISPLAY "$binary" "$@" >"$got_file" 2>"$scratch/$name.err"
    local rc=$?
    if [ "$rc" != "$want_rc" ]; then
        echo "FAIL $name: exit code $rc, expected $want_rc"
        failures=$((failures + 1))
    fi
    if ! cmp -s "$got_file" "$want_file"; then
        echo "FAIL $name: standard output differs"
        diff "$want_file" "$got_file" | head -20
        failures=$((failures + 1))
    fi
    if [ -s "$scratch/$name.err" ]; then
        echo "FAIL $name: unexpected standard error:"
        head -5 "$scratch/$name.err"
        failures=$((failures + 1))
    fi
}

expect() { printf '%s' "$2" >"$scratch/$1.want"; }

# The controls text ends in two newlines: the heredoc's last line is empty for that.
usage_and_controls >"$scratch/usage.want"
check no_arguments 0 "$scratch/usage.want"
check help_short 0 "$scratch/usage.want" -h
check help_long 0 "$scratch/usage.want" --help
check help_with_unknown 0 "$scratch/usage.want" -x --help

missing="$scratch/missing.ply"
expect unknown_short $'Unknown option: x\n[ERROR] App::ParseArguments failed!\n'
check unknown_short 1 "$scratch/unknown_short.want" -x "$scratch/scene.ply"

expect unknown_long $'Unknown option: --foo\nUnknown option: --bar\n[ERROR] App::ParseArguments failed!\n'
check unknown_long 1 "$scratch/unknown_long.want" --foo=1 --bar "$scratch/scene.ply"

expect debug_missing "[ERROR] Invalid file \"$missing\""$'\n[ERROR] App::ParseArguments failed!\n'
check debug_missing 1 "$scratch/debug_missing.want" -d "$missing"

expect directory "[ERROR] No point_cloud/iteration_N/point_cloud.ply in the folder \"$scratch\""$'\n[ERROR] App::ParseArguments failed!\n'
check directory 1 "$scratch/directory.want" "$scratch"

expect no_file $'Expected filename argument\n[ERROR] App::ParseArguments failed!\n'
check no_file 1 "$scratch/no_file.want" -v -f

# Both spellings of fullscreen are accepted: they get as far as the file check.
expect fullscreen "[ERROR] Invalid file \"$missing\""$'\n[ERROR] App::ParseArguments failed!\n'
check fullscreen_as_in_help 1 "$scratch/fullscreen.want" --fullscreen "$missing"
check fullscreen_short_name 1 "$scratch/fullscreen.want" --fullscren "$missing"
expect misspelt $'Unknown option: --fullscreeen\n[ERROR] App::ParseArguments failed!\n'
check misspelt 1 "$scratch/misspelt.want" --fullscreeen "$missing"

expect bad_budget $'Invalid splat budget: 12k (a count of splats, 0 for every splat)\n[ERROR] App::ParseArguments failed!\n'
check bad_budget 1 "$scratch/bad_budget.want" --splat-budget 12k "$scratch/scene.ply"
expect bad_threshold $'Invalid level-of-detail threshold: -1 (pixels, 0 or more)\n[ERROR] App::ParseArguments failed!\n'
check bad_threshold 1 "$scratch/bad_threshold.want" --lod-threshold=-1 "$scratch/scene.ply"
expect no_budget $'Option --splat-budget needs a value\n[ERROR] App::ParseArguments failed!\n'
check no_budget 1 "$scratch/no_budget.want" --splat-budget

expect value_on_known $'Option --debug takes no value\n[ERROR] App::ParseArguments failed!\n'
check value_on_known 1 "$scratch/value_on_known.want" --debug=1 "$missing"

# The background colour: its forms get as far as the file check; a bad or missing value ends it.
for colour in "#ff8000" "255,128,0" "1.0,0.5,0"; do
    check "background_$colour" 1 "$scratch/fullscreen.want" --background "$colour" "$missing"
done
check background_joined 1 "$scratch/fullscreen.want" --background=0,0,0 "$missing"
expect background_bad $'Invalid background colour "256,0,0": expected R,G,B (each 0-255, or 0.0-1.0 with a decimal point) or #rrggbb\n[ERROR] App::ParseArguments failed!\n'
check background_bad 1 "$scratch/background_bad.want" --background 256,0,0 "$missing"
expect background_missing $'Option --background needs a value\n[ERROR] App::ParseArguments failed!\n'
check background_missing 1 "$scratch/background_missing.want" --background

if [ "$failures" != 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all command-line checks passed"
