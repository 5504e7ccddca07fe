#!/usr/bin/env python3
"""End-to-end tests of the real viewer in VR mode (trivelmont -v): each case starts it under its own
Xvfb against the simulated OpenXR runtime (through the real OpenXR loader), scripts the headset and the
controllers frame by frame, and checks the log, the runtime's eye captures, the mirror window and the
placement file that the Return key writes.

usage: vr_e2e.py --exe BUILD/trivelmont --runtime MANIFEST --work DIR CASE...
Run from the repository root (the viewer finds shader/, texture/ and font/ there)."""

import argparse
import json
import math
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e_lib as L  # noqa: E402
import load_e2e  # noqa: E402
from e2e_lib import expect  # noqa: E402

CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


# ---------------------------------------------------------------- poses and matrices

def quat_about(axis, degrees):
    """[x, y, z, w] of a rotation about a unit axis."""
    h = math.radians(degrees) / 2.0
    s = math.sin(h)
    return [axis[0] * s, axis[1] * s, axis[2] * s, math.cos(h)]


def quat_mul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return [aw * bx + ax * bw + ay * bz - az * by,
            aw * by - ax * bz + ay * bw + az * bx,
            aw * bz + ax * by - ay * bx + az * bw,
            aw * bw - ax * bx - ay * by - az * bz]


IDENTITY_Q = [0.0, 0.0, 0.0, 1.0]


def pose(position, orientation=IDENTITY_Q):
    return {"position": list(position), "orientation": list(orientation)}


def yaw_matrix(degrees, pivot):
    """Rows of the 4x4 rotation about +y through pivot."""
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    r = [[c, 0.0, s], [0.0, 1.0, 0.0], [-s, 0.0, c]]
    t = [pivot[i] - sum(r[i][k] * pivot[k] for k in range(3)) for i in range(3)]
    return [r[0] + [t[0]], r[1] + [t[1]], r[2] + [t[2]], [0.0, 0.0, 0.0, 1.0]]


def expect_matrix(actual, expected, what, tolerance=2e-3):
    worst = max(abs(actual[r][c] - expected[r][c]) for r in range(4) for c in range(4))
    expect(worst <= tolerance, "%s: placement\n%s\nexpected\n%s" % (what, actual, expected))


# ---------------------------------------------------------------- the scene

EYE_SIZE = 192


def make_scene(root, with_points=True, placement=True):
    """A red wall 3 m ahead of the stage origin at eye height, its left half white, and (optionally) a
    yellow point grid in front of it; with an identity placement file, so that stage = scene."""
    ply = os.path.join(root, "scene.ply")
    splats = L.wall((0.0, 1.6, -3.0), (1, 0, 0), (0, 1, 0), 2.0, 1.5, (0.9, 0.1, 0.1), step=0.2)
    splats += L.wall((-0.5, 1.6, -2.95), (1, 0, 0), (0, 1, 0), 1.0, 0.5, (0.9, 0.9, 0.9), step=0.2)
    L.write_gaussian_ply(ply, splats)
    if with_points:
        points = [((i * 0.1, 1.6 + j * 0.1, -2.5), (255, 255, 0)) for i in range(-6, 7) for j in range(-4, 5)]
        L.write_point_ply(os.path.join(root, "input.ply"), points)
    if placement:
        with open(os.path.join(root, "scene_vr.json"), "w") as f:
            f.write('{\n    "floorMat": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]\n}')
    return ply


# ---------------------------------------------------------------- running the viewer in VR

class XrDisplay:
    """The private Xvfb, with the environment that points the loader at the simulated runtime."""

    def __init__(self, display, xr_env):
        self.display = display
        self.xr_env = xr_env
        self.name = display.name

    def env(self):
        env = self.display.env()
        env.update(self.xr_env)
        return env


class Context:
    def __init__(self, args, name):
        self.exe = os.path.abspath(args.exe)
        self.runtime = os.path.abspath(args.runtime)
        self.headless = os.path.abspath(args.headless) if args.headless else None
        self.gate_library = os.path.abspath(args.gate) if args.gate else None
        self.repo = os.getcwd()
        self.dir = L.fresh_dir(os.path.abspath(args.work), name)
        self.captures = os.path.join(self.dir, "captures")
        os.makedirs(self.captures)
        self.display = L.Display()
        self.viewers = []

    def start(self, script, args, log="viewer.log", env_changes=None):
        script_path = os.path.join(self.dir, "script.json")
        with open(script_path, "w") as f:
            json.dump(script, f, indent=1)
        xr_env = {"XR_RUNTIME_JSON": self.runtime, "TRIVELMONT_XR_SIM_SCRIPT": script_path,
                  "TRIVELMONT_XR_SIM_CAPTURE_DIR": self.captures,
                  "TRIVELMONT_XR_SIM_LOG": os.path.join(self.dir, "runtime.log")}
        v = L.Viewer(self.exe, ["-v"] + args, XrDisplay(self.display, xr_env), self.repo,
                     os.path.join(self.dir, log), env_changes)
        self.viewers.append(v)
        return v

    def capture(self, frame, eye, v, timeout=30.0):
        """The runtime's image of one eye in one frame, waiting for the frame to be rendered."""
        path = os.path.join(self.captures, "frame_%d_eye_%d.png" % (frame, eye))
        deadline = time.time() + timeout
        while time.time() < deadline:
            v.assert_running()
            if os.path.exists(path):
                time.sleep(0.05)  # the runtime writes it in one go within its frame
                return L.read_png(path)
            time.sleep(0.05)
        raise AssertionError("frame %d eye %d was not captured:\n%s" % (frame, eye, v.log()))

    def runtime_errors(self):
        path = os.path.join(self.dir, "runtime.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            lines = f.read().splitlines()
        # The loader probes for every entry point it knows; those refusals are no fault of the viewer.
        return [line for line in lines if "-> XR_ERROR" in line and "xrGetInstanceProcAddr" not in line]

    def close(self):
        for v in self.viewers:
            v.close()
        self.display.close()


def base_script(**extra):
    script = {"view_size": [EYE_SIZE, EYE_SIZE], "after_end": "idle",
              "views": [{"fov_deg": [-45, 45, 45, -45]}, {"fov_deg": [-45, 45, 45, -45]}],
              "interaction_profile": "/interaction_profiles/oculus/touch_controller"}
    script.update(extra)
    return script


def save_placement(ctx, v, ply, done_frame):
    """Waits until the scripted motion is over (done_frame rendered), presses Return and reads the file's
    rows back, checking its exact layout on the way."""
    ctx.capture(done_frame, 0, v)
    path = os.path.join(os.path.dirname(ply), "scene_vr.json")
    before = os.path.getmtime(path) if os.path.exists(path) else None
    v.key("Return")
    deadline = time.time() + 10
    while time.time() < deadline and ('[INFO] Wrote "%s"' % path) not in v.log():
        time.sleep(0.05)
    expect(('[INFO] Wrote "%s"\n' % path) in v.log(), "Return did not write the placement:\n" + v.log())
    expect(before is None or os.path.getmtime(path) >= before, "the placement file was not rewritten")
    with open(path) as f:
        text = f.read()
    m = L.PLACEMENT_FILE.match(text)
    expect(m is not None, "placement file layout:\n%r" % text)
    values = [float(g) for g in m.groups()]
    return [values[0:4], values[4:8], values[8:12], values[12:16]]


def finish(ctx, v):
    """Escape ends the viewer with 0, and no runtime call failed along the way."""
    code = v.quit_with_escape()
    expect(code == 0, "Escape should exit with 0, got %d:\n%s" % (code, v.log()))
    errors = ctx.runtime_errors()
    expect(not errors, "runtime calls failed:\n" + "\n".join(errors))


def hand(**fields):
    return dict(fields)


# ---------------------------------------------------------------- cases

STATE_LINE = "[DEBUG] xrEvent: XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED -> [DEBUG] XR_SESSION_STATE_%s\n"


def expect_states_in_order(log, states):
    at = 0
    for state in states:
        line = STATE_LINE % state
        found = log.find(line, at)
        expect(found >= 0, "missing state %s (in order) in the log:\n%s" % (state, log))
        at = found + len(line)


def red_left_edge(img, row):
    """The first column of the row that is red, or None."""
    for x in range(img.w):
        i = (row * img.w + x) * 3
        if L.is_red(img.data[i], img.data[i + 1], img.data[i + 2]) or (
                img.data[i] > 150 and img.data[i + 1] > 150 and img.data[i + 2] > 150):
            return x
    return None


def red_box(img, y_start=0):
    """(x0, y0, x1, y1) of the pixels that are red or white from row y_start down, top row 0."""
    xs, ys = [], []
    for y in range(y_start, img.h):
        for x in range(0, img.w):
            i = (y * img.w + x) * 3
            r, g, b = img.data[i], img.data[i + 1], img.data[i + 2]
            if r > 150 and (g < 100 or g > 150) and (b < 100 or b > 150) and abs(g - b) < 60:
                xs.append(x)
                ys.append(y)
    expect(xs, "no wall in the image")
    return (min(xs), min(ys), max(xs), max(ys))


# Fields of view (degrees: left, right, up, down) of real headsets' eyes, as their runtimes report them.
QUEST_FOV = [{"fov_deg": [-52, 44, 48, -50]}, {"fov_deg": [-44, 52, 48, -50]}]
INDEX_FOV = [{"fov_deg": [-55, 49, 54, -55]}, {"fov_deg": [-49, 55, 54, -55]}]


def write_level_cameras(root, height):
    """cameras.json with two training cameras at one height, level and looking down -z."""
    level = [[1, 0, 0], [0, -1, 0], [0, 0, -1]]  # columns: right, down, forward
    cams = [{"id": i, "position": [x, height, z], "rotation": level} for i, (x, z) in enumerate([(0, 0), (0.4, 0.3)])]
    with open(os.path.join(root, "cameras.json"), "w") as f:
        json.dump(cams, f)


def projected_row(fov_deg, height, tan_angle):
    """The image row (top 0) where a direction tan_angle above level lands in a view of fov_deg."""
    up, down = math.tan(math.radians(fov_deg[2])), math.tan(math.radians(fov_deg[3]))
    return height * (up - tan_angle) / (up - down)


@case
def without_placement_a_standing_head_sees_the_scene_from_the_cameras_height(ctx):
    # Training cameras at the wall's centre height (1.6), no placement file, a head standing at 1.6 m
    # on the tracked floor: the floor lies 1.5 below the cameras, so the eye looks at the wall from
    # 0.1 above the cameras rather than from one body height above them.
    root = os.path.join(ctx.dir, "scene")
    ply = make_scene(root, with_points=False, placement=False)
    write_level_cameras(root, 1.6)
    v = ctx.start(base_script(views=QUEST_FOV, capture_frames=[10]), ["-d", ply])
    v.wait_window()
    eye = ctx.capture(10, 0, v)
    expect(L.coverage(eye, L.is_red) > 0.05, "the eye sees the red wall")
    _, top, _, bottom = red_box(eye)
    eye_height = 1.6 - 1.5 + 1.6
    fov = QUEST_FOV[0]["fov_deg"]
    # The wall spans 0.85 to 2.35 in height, 3 ahead.
    want_top = projected_row(fov, eye.h, (2.35 - eye_height) / 3.0)
    want_bottom = projected_row(fov, eye.h, (0.85 - eye_height) / 3.0)
    expect(abs(top - want_top) <= 8 and abs(bottom - want_bottom) <= 8,
           "the wall spans rows %d to %d, expected about %.0f to %.0f" % (top, bottom, want_top, want_bottom))
    finish(ctx, v)


@case
def return_before_moving_saves_an_orthonormal_floor_below_camera_zero(ctx):
    # Camera 0 pitched 30 degrees down, camera 1 level: the fitted normal leans towards camera 0's up.
    # Saved before anything moves, the start floor reads back as a rotation with that normal as its y,
    # camera 0's flattened heading as its -z and its origin 1.5 below camera 0.
    root = os.path.join(ctx.dir, "scene")
    ply = make_scene(root, with_points=False, placement=False)
    c, s = math.cos(math.radians(30.0)), math.sin(math.radians(30.0))
    cams = [{"id": 0, "position": [0.2, 1.6, 0.1], "rotation": [[1, 0, 0], [0, -c, -s], [0, s, -c]]},
            {"id": 1, "position": [0.6, 1.4, 0.5], "rotation": [[1, 0, 0], [0, -1, 0], [0, 0, -1]]}]
    with open(os.path.join(root, "cameras.json"), "w") as f:
        json.dump(cams, f)
    v = ctx.start(base_script(capture_frames=[5]), ["-d", ply])
    v.wait_window()
    m = save_placement(ctx, v, ply, 5)
    cols = [[m[r][k] for r in range(3)] for k in range(4)]
    dot = lambda a, b: sum(x * y for x, y in zip(a, b))
    for i in range(3):
        expect(abs(dot(cols[i], cols[i]) - 1.0) < 1e-5, "column %d has length 1: %s" % (i, m))
        expect(abs(dot(cols[i], cols[(i + 1) % 3])) < 1e-5, "columns %d and %d are orthogonal: %s" % (i, i + 1, m))
    up = [0.0, c + 1.0, -s]
    norm = math.sqrt(dot(up, up))
    normal = [x / norm for x in up]
    expect(max(abs(a - b) for a, b in zip(cols[1], normal)) < 1e-5, "y is the fitted normal: %s" % m)
    expect(max(abs(a - b) for a, b in zip(cols[3], [0.2 - 1.5 * normal[0], 1.6 - 1.5 * normal[1],
                                                  0.1 - 1.5 * normal[2]])) < 1e-5,
           "the origin lies 1.5 below camera 0 along the normal: %s" % m)
    expect(abs(cols[2][0]) < 1e-6, "camera 0 faces -z: %s" % m)
    expect(cols[2][2] > 0.9, "the floor's z is camera 0's backward direction: %s" % m)
    finish(ctx, v)


def box_scene(root):
    """A capture as shared without cameras, in the trainers' axes (y down, the floor at y = 0): a green
    floor of 3 x 3, a red block 1.4 tall on it, a blue cap, and far floaters all around."""
    splats = L.wall((0.0, 0.0, 0.0), (1, 0, 0), (0, 0, 1), 3.0, 3.0, (0.1, 0.7, 0.2), step=0.15)
    for k in range(7):
        z = -0.5 + k / 6.0
        splats += L.wall((0.0, -0.75, z), (1, 0, 0), (0, -1, 0), 1.0, 1.3, (0.8, 0.1, 0.1), step=1.0 / 6.0)
    splats += L.wall((0.0, -1.55, 0.0), (1, 0, 0), (0, 0, 1), 0.8, 0.8, (0.1, 0.2, 0.9), step=0.2)
    for i in range(24):
        a = math.radians(15.0 * i)
        splats.append(((90.0 * math.cos(a), -30.0 * (i % 3), 90.0 * math.sin(a)), (1.0, 1.0, 1.0), 0.5, 0.95))
    ply = os.path.join(root, "scene.ply")
    L.write_gaussian_ply(ply, splats)
    return ply


def column_of_ahead(fov_deg, width):
    """The image column where the straight-ahead direction lands in a view of fov_deg."""
    left, right = math.tan(math.radians(fov_deg[0])), math.tan(math.radians(fov_deg[1]))
    return width * -left / (right - left)


def scene_box_pixels(img):
    """(x0, y0, x1, y1, count) of the pixels that are clearly red, green or blue."""
    xs, ys = [], []
    for y in range(img.h):
        for x in range(img.w):
            i = (y * img.w + x) * 3
            r, g, b = img.data[i], img.data[i + 1], img.data[i + 2]
            if max(r, g, b) > 60 and max(r, g, b) > 2 * sorted((r, g, b))[1]:
                xs.append(x)
                ys.append(y)
    expect(xs, "no scene in the image")
    return (min(xs), min(ys), max(xs), max(ys), len(xs))


def headless_at_eye(ctx, ply, floor, size, name):
    """render_headless's square 90 degree view from an eye 1.5 above the floor's origin, looking down the
    floor's -z with its y up: a head standing there, looking ahead."""
    eye = [floor["origin"][i] + 1.5 * floor["y"][i] for i in range(3)]
    target = [eye[i] - floor["z"][i] for i in range(3)]
    out = os.path.join(ctx.dir, name + ".png")
    args = [ctx.headless, "--look-at"] + ["%.9g" % x for x in eye + target] + ["--up"]
    args += ["%.9g" % x for x in floor["y"]]
    args += ["--fov", "90", "--width", str(size), "--height", str(size), "--out", out, ply]
    subprocess.run(args, env=ctx.display.env(), check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return L.read_png(out).rgb()


def expect_eye_matches_headless(ctx, ply, log, name, size=EYE_SIZE, limit=1.5):
    """Eye 0's capture of frame 10 against render_headless at the eye's pose from the logged floor."""
    pose = L.framed_pose(log)
    expect(pose and "floor" in pose, "the scene is framed for VR:\n" + log)
    expected = headless_at_eye(ctx, ply, pose["floor"], size, name)
    mean, fraction = L.difference(L.read_png(os.path.join(ctx.captures, "frame_10_eye_0.png")).rgb(), expected,
                                  threshold=24, step=1)
    print("%s: eye vs render_headless at the logged floor: mean %.2f, %.4f of pixels off by > 24"
          % (name, mean, fraction))
    expect(mean < limit and fraction < 0.01, "%s: the eye differs from the logged pose's view: mean %.2f, %.4f"
           % (name, mean, fraction))
    return pose


SQUARE_90 = [{"fov_deg": [-45, 45, 45, -45]}, {"fov_deg": [-45, 45, 45, -45]}]
STANDING = [{"frame": 0, "head": pose([0.0, 1.5, 0.0])}]


@case
def scene_without_cameras_stands_ahead_on_the_floor_under_it(ctx):
    ply = box_scene(os.path.join(ctx.dir, "scene"))
    # A real headset's views: the whole scene in each eye, straight ahead, the floor below the block.
    v = ctx.start(base_script(views=QUEST_FOV, capture_frames=[10], input=STANDING), ["-d", ply], log="quest.log")
    v.wait_window()
    for eye in (0, 1):
        img = ctx.capture(10, eye, v)
        x0, y0, x1, y1, count = scene_box_pixels(img)
        expect(count > 0.05 * img.w * img.h, "eye %d: the scene fills part of the view" % eye)
        expect(x0 > 1 and y0 > 1 and x1 < img.w - 2 and y1 < img.h - 2,
               "eye %d: the scene whole in the view: %s" % (eye, (x0, y0, x1, y1)))
        ahead = column_of_ahead(QUEST_FOV[eye]["fov_deg"], img.w)
        expect(abs(0.5 * (x0 + x1) - ahead) < 0.06 * img.w, "eye %d: the scene straight ahead (columns %d to %d, "
               "ahead %.0f)" % (eye, x0, x1, ahead))
    m = save_placement(ctx, v, ply, 10)
    # Level under the scene: y is -y, the origin on the scene's floor (y = 0), the box ahead along -z.
    expect(max(abs(m[r][1] - [0.0, -1.0, 0.0][r]) for r in range(3)) < 1e-6, "the floor's y is -y: %s" % m)
    expect(abs(m[1][3]) < 0.02, "the floor lies at the scene's floor: %s" % m)
    expect(m[2][3] > 1.5, "the user stands back from the scene along +z: %s" % m)
    finish(ctx, v)
    # Square views, no eye separation: eye 0 is the view of the logged pose (framed again: without the
    # placement just saved).
    os.remove(os.path.join(os.path.dirname(ply), "scene_vr.json"))
    ctx.captures = os.path.join(ctx.dir, "captures_square")
    os.makedirs(ctx.captures)
    v = ctx.start(base_script(views=SQUARE_90, ipd=0.0, swapchain_formats=["GL_SRGB8_ALPHA8"],
                              capture_frames=[10], input=STANDING), ["-d", ply], log="square.log")
    v.wait_window()
    ctx.capture(10, 0, v)
    expect(ctx.headless, "needs --headless")
    expect_eye_matches_headless(ctx, ply, v.log(), "box")
    finish(ctx, v)


@case
def capture_alone_in_the_headset_is_upright_and_lit(ctx):
    ply = L.real_capture_alone(ctx.dir)
    expect(ctx.headless, "needs --headless")
    size = 256
    v = ctx.start(base_script(view_size=[size, size], views=SQUARE_90, ipd=0.0,
                              swapchain_formats=["GL_SRGB8_ALPHA8"], capture_frames=[10], input=STANDING),
                  ["-d", ply])
    v.wait_window(timeout=60)
    eye = ctx.capture(10, 0, v, timeout=90)
    lit = 1.0 - L.coverage(eye, lambda r, g, b: max(r, g, b) < 20, step=1)
    expect(lit > 0.1, "the capture shows, lit (%.3f of the view)" % lit)
    pose = expect_eye_matches_headless(ctx, ply, v.log(), "capture", size=size)
    expect(pose["floor"]["y"][1] < -0.99, "upright, -y up: %s" % pose["floor"])
    finish(ctx, v)


def saturated(test):
    return lambda r, g, b: test(r > 180, g > 180, b > 180, r < 90, g < 90, b < 90)


YELLOW = saturated(lambda R, G, B, r, g, b: R and G and b)
AXIS_COLOURS = saturated(lambda R, G, B, r, g, b: (R and g and b) or (G and r and b) or (B and r and g))


def count_near(img, centre, radius, test):
    cx, cy = centre
    n = 0
    for y in range(max(0, int(cy - radius)), min(img.h, int(cy + radius) + 1)):
        for x in range(max(0, int(cx - radius)), min(img.w, int(cx + radius) + 1)):
            i = (y * img.w + x) * 3
            n += 1 if test(img.data[i], img.data[i + 1], img.data[i + 2]) else 0
    return n


@case
def controllers_are_drawn_where_they_are_while_tracked(ctx):
    # A dim grey wall: nothing saturated but the controllers' marks. The left controller points ahead,
    # the right one to the left; the left one goes off at frame 40.
    root = os.path.join(ctx.dir, "scene")
    ply = os.path.join(root, "scene.ply")
    L.write_gaussian_ply(ply, L.wall((0.0, 1.6, -4.0), (1, 0, 0), (0, 1, 0), 4.0, 3.0, (0.3, 0.3, 0.3), step=0.2))
    with open(os.path.join(root, "scene_vr.json"), "w") as f:
        f.write('{\n    "floorMat": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]\n}')
    left, right = [-0.15, 1.45, -0.5], [0.2, 1.5, -0.6]
    script = base_script(capture_frames=[10, 45], input=[
        {"frame": 0, "left": hand(aim=pose(left)), "right": hand(aim=pose(right, quat_about([0, 1, 0], 90.0)))},
        {"frame": 40, "left": hand(active=False)}])
    v = ctx.start(script, ["-d", ply])
    v.wait_window()
    ipd, f = 0.063, EYE_SIZE / 2.0

    def projected(p, eye):
        ex = (-0.5 if eye == 0 else 0.5) * ipd
        return (f + f * (p[0] - ex) / -p[2], f - f * (p[1] - 1.6) / -p[2])

    for frame, left_tracked in ((10, True), (45, False)):
        for eye in (0, 1):
            img = ctx.capture(frame, eye, v)
            what = "frame %d, eye %d" % (frame, eye)
            at_left, at_right = projected(left, eye), projected(right, eye)
            expect(count_near(img, at_right, 24, YELLOW) >= 8, "%s: the right pointer at %s" % (what, at_right))
            expect(count_near(img, at_right, 14, AXIS_COLOURS) >= 6, "%s: the right axes" % what)
            near_left = count_near(img, at_left, 24, YELLOW) + count_near(img, at_left, 14, AXIS_COLOURS)
            if left_tracked:
                expect(count_near(img, at_left, 16, YELLOW) >= 3, "%s: the left pointer at %s" % (what, at_left))
                expect(count_near(img, at_left, 14, AXIS_COLOURS) >= 6, "%s: the left axes" % what)
            else:
                expect(near_left == 0, "%s: no mark for the lost left controller (%d pixels)" % (what, near_left))
            elsewhere = L.coverage(img, YELLOW, step=1) * img.w * img.h - count_near(img, at_right, 24, YELLOW)
            expect(elsewhere <= (count_near(img, at_left, 24, YELLOW) if left_tracked else 0),
                   "%s: yellow only at the pointers" % what)
    # The mirror shows the first eye: window pixel = eye pixel * 1024 / size, 128 rows up.
    mirror = v.stable_frame()
    scale = 1024.0 / EYE_SIZE
    at_right, at_left = projected(right, 0), projected(left, 0)
    in_window = lambda p: (p[0] * scale, p[1] * scale - 128)
    expect(count_near(mirror, in_window(at_right), 24 * scale, YELLOW) >= 8, "the mirror shows the right pointer")
    expect(count_near(mirror, in_window(at_left), 24 * scale, YELLOW) == 0, "and not the lost left one")
    finish(ctx, v)


@case
def without_stage_the_floor_is_local_floor_else_local_lowered(ctx):
    # LOCAL's origin where runtimes put it, at the head's starting place; the head stands at 1.6 m.
    ply = make_scene(os.path.join(ctx.dir, "scene"), with_points=False)
    local = pose([0.1, 1.65, 0.05])
    runs = [
        ("local_floor", INDEX_FOV, ["XR_KHR_opengl_enable", "XR_EXT_local_floor"],
         "[WARNING] No STAGE reference space: the floor is the LOCAL_FLOOR space\n"),
        ("local", QUEST_FOV, ["XR_KHR_opengl_enable", "XR_FB_color_space"],
         "[WARNING] No STAGE reference space: the floor is 1.6 m below the LOCAL space's origin\n"),
    ]
    for name, fov, extensions, warning in runs:
        ctx.captures = os.path.join(ctx.dir, "captures_" + name)
        os.makedirs(ctx.captures)
        v = ctx.start(base_script(stage=False, extensions=extensions, views=fov, local_in_stage=local,
                                  capture_frames=[10]), ["-d", ply], log=name + ".log")
        v.wait_window()
        for eye in (0, 1):
            img = ctx.capture(10, eye, v)
            expect(L.coverage(img, L.is_red) > 0.02, "%s: eye %d sees the red wall" % (name, eye))
        expect_states_in_order(v.log(), ["READY", "SYNCHRONIZED", "VISIBLE", "FOCUSED"])
        expect(warning in v.log(), "%s: missing %r in:\n%s" % (name, warning, v.log()))
        expect("[ERROR]" not in v.log(), "%s: errors:\n%s" % (name, v.log()))
        finish(ctx, v)


@case
def session_walks_and_both_eyes_render_with_their_offset(ctx):
    ply = make_scene(os.path.join(ctx.dir, "scene"))
    v = ctx.start(base_script(ipd=0.3, capture_frames=[20]), ["-d", ply])
    v.wait_window()
    left, right = ctx.capture(20, 0, v), ctx.capture(20, 1, v)
    expect_states_in_order(v.log(), ["IDLE", "READY", "SYNCHRONIZED", "VISIBLE", "FOCUSED"])
    expect(L.coverage(left, L.is_red) > 0.05, "the left eye sees the red wall")
    expect(L.coverage(right, L.is_red) > 0.05, "the right eye sees the red wall")
    # The wall 3 m away, seen from eyes 0.3 m apart with a 90 degree fov: the left eye sees it shifted
    # right by f * ipd / z = (192 / 2) * 0.3 / 3 = 9.6 pixels.
    row = EYE_SIZE // 2
    x_left, x_right = red_left_edge(left, row), red_left_edge(right, row)
    expect(x_left is not None and x_right is not None, "the wall's left edge is in both eyes")
    expect(6 <= x_left - x_right <= 14, "eye disparity %d px (left %d, right %d)"
           % (x_left - x_right, x_left, x_right))
    finish(ctx, v)


@case
def mirror_is_black_until_frames_render_then_shows_the_first_eye(ctx):
    ply = make_scene(os.path.join(ctx.dir, "scene"))
    # A session that runs but stays SYNCHRONIZED never renders an eye: the window stays black.
    v = ctx.start(base_script(timeline=[{"frame": 0, "state": "SYNCHRONIZED"}]), ["-d", ply], log="black.log")
    v.wait_window()
    v.key("F1")  # the frame-rate text would be the only thing drawn
    deadline = time.time() + 20
    while time.time() < deadline and (STATE_LINE % "SYNCHRONIZED") not in v.log():
        time.sleep(0.02)
    expect((STATE_LINE % "SYNCHRONIZED") in v.log(), "the session did not start:\n" + v.log())
    time.sleep(0.5)
    expect(v.screenshot().is_blank(), "before any eye was rendered the mirror window is black")
    v.quit_with_escape()

    v = ctx.start(base_script(capture_frames=[10]), ["-d", ply])
    v.wait_window()
    eye = ctx.capture(10, 0, v)
    mirror = v.stable_frame()
    # The eye image fills a square as wide as the window, centred vertically: eye pixel (x, y) lands at
    # window pixel (x, y) * 1024 / size - (0, 128). The wall's box must land there.
    scale = 1024.0 / eye.w
    ex0, ey0, ex1, ey1 = red_box(eye)
    expected = (ex0 * scale, ey0 * scale - 128, (ex1 + 1) * scale, (ey1 + 1) * scale - 128)
    seen = red_box(mirror, y_start=40)  # below the frame-rate text
    worst = max(abs(a - b) for a, b in zip(seen, expected))
    expect(worst <= 24, "the mirror's wall box %s, expected from the first eye %s" % (seen, expected))
    expect(L.coverage(mirror, L.is_red) > 0.05, "the mirror shows the red wall")
    finish(ctx, v)


def one_hand_drag(press):
    """Input that grabs with the left hand (press: the control that closes the grab), moves it and lets
    go, done by frame 20; and the placement expected after it."""
    grab, moved = [-0.2, 1.1, -0.3], [-0.1, 1.15, -0.25]
    steps = [
        {"frame": 0, "left": hand(aim=pose(grab))},
        {"frame": 4, "left": hand(**{press: 1.0})},
        {"frame": 8, "left": hand(aim=pose([-0.15, 1.12, -0.28]))},
        {"frame": 11, "left": hand(aim=pose(moved))},
        {"frame": 14, "left": hand(**{press: 0.0})}]
    # The scene point held by the hand stays at the hand: the stage moves back by the hand's motion.
    d = [grab[i] - moved[i] for i in range(3)]
    return steps, [[1, 0, 0, d[0]], [0, 1, 0, d[1]], [0, 0, 1, d[2]], [0, 0, 0, 1]]


def two_hand_turn(press, spread=1.0):
    """Input that grabs with both hands, turns them by 30 degrees about the vertical (their distance
    growing by spread on the way) and lets go, done by frame 24; and the placement expected after it."""
    mid, half = [0.0, 1.1, -0.3], 0.2
    turn = 30.0

    def hands_at(degrees, scale):
        c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
        # The span (half, 0, 0) turned about +y by degrees.
        off = [half * scale * c, 0.0, -half * scale * s]
        return ([mid[0] - off[0], mid[1], mid[2] - off[2]], [mid[0] + off[0], mid[1], mid[2] + off[2]])

    l0, r0 = hands_at(0.0, 1.0)
    # Both grips close in one frame; the hands hold still until the double grab has begun.
    steps = [{"frame": 0, "left": hand(aim=pose(l0)), "right": hand(aim=pose(r0))},
             {"frame": 3, "left": hand(**{press: 1.0}), "right": hand(**{press: 1.0})}]
    for k, degrees in enumerate([10.0, 20.0, turn]):
        l_pos, r_pos = hands_at(degrees, 1.0 + (spread - 1.0) * (k + 1) / 3.0)
        steps.append({"frame": 11 + 3 * k, "left": hand(aim=pose(l_pos)), "right": hand(aim=pose(r_pos))})
    steps.append({"frame": 20, "left": hand(**{press: 0.0}), "right": hand(**{press: 0.0})})
    # Turning the hands by +30 degrees about the vertical turns the stage by -30 degrees about their midpoint.
    return steps, yaw_matrix(-turn, mid)


@case
def left_grip_drag_moves_the_scene_with_the_hand(ctx):
    ply = make_scene(os.path.join(ctx.dir, "scene"))
    steps, expected = one_hand_drag("squeeze")
    v = ctx.start(base_script(capture_frames=[20], input=steps), ["-d", ply])
    v.wait_window()
    expect_matrix(save_placement(ctx, v, ply, 20), expected, "left-grip drag")
    finish(ctx, v)


@case
def two_grip_turn_rotates_the_scene_about_the_hands(ctx):
    ply = make_scene(os.path.join(ctx.dir, "scene"))
    steps, expected = two_hand_turn("squeeze")
    v = ctx.start(base_script(capture_frames=[24], input=steps), ["-d", ply])
    v.wait_window()
    expect_matrix(save_placement(ctx, v, ply, 24), expected, "two-grip turn")
    finish(ctx, v)


@case
def simple_controller_select_grabs_drags_and_turns_without_scaling(ctx):
    # The one button of a simple controller (as a Monado-like runtime's keyboard-driven controllers
    # report); the hands drift apart while turning, which must not scale the world.
    runs = [("drag", one_hand_drag("trigger"), 20), ("turn", two_hand_turn("trigger", spread=1.5), 24)]
    for name, (steps, expected), done in runs:
        ply = make_scene(os.path.join(ctx.dir, name))
        script = base_script(interaction_profile="/interaction_profiles/khr/simple_controller",
                             capture_frames=[done], input=steps)
        v = ctx.start(script, ["-d", ply], log=name + ".log")
        v.wait_window()
        expect_matrix(save_placement(ctx, v, ply, done), expected, "simple controller " + name)
        finish(ctx, v)


@case
def two_grips_with_trigger_scale_by_the_hand_distance_ratio(ctx):
    ply = make_scene(os.path.join(ctx.dir, "scene"))
    mid = [0.0, 1.1, -0.3]
    script = base_script(capture_frames=[24], input=[
        {"frame": 0, "left": hand(aim=pose([-0.25, 1.1, -0.3])), "right": hand(aim=pose([0.25, 1.1, -0.3]))},
        {"frame": 3, "left": hand(squeeze=1.0, trigger=1.0), "right": hand(squeeze=1.0)},
        {"frame": 9, "left": hand(aim=pose([-0.35, 1.1, -0.3])), "right": hand(aim=pose([0.35, 1.1, -0.3]))},
        {"frame": 12, "left": hand(aim=pose([-0.5, 1.1, -0.3])), "right": hand(aim=pose([0.5, 1.1, -0.3]))},
        {"frame": 20, "left": hand(squeeze=0.0, trigger=0.0), "right": hand(squeeze=0.0)}])
    v = ctx.start(script, ["-d", ply])
    v.wait_window()
    m = save_placement(ctx, v, ply, 24)
    # Hands from 0.5 to 1.0 apart: the stage shrinks to half about their midpoint (the scene looks twice
    # as large).
    s = 0.5
    expected = [[s, 0, 0, mid[0] * (1 - s)], [0, s, 0, mid[1] * (1 - s)], [0, 0, s, mid[2] * (1 - s)],
                [0, 0, 0, 1]]
    expect_matrix(m, expected, "two-grip scale")
    finish(ctx, v)


@case
def right_stick_snap_turns_by_minus_30_degrees_about_the_head(ctx):
    ply = make_scene(os.path.join(ctx.dir, "scene"))
    head = [0.3, 1.6, 0.2]
    # Held for two frames only: well under the one-second cool-down before a second snap.
    script = base_script(capture_frames=[16], input=[
        {"frame": 0, "head": pose(head)},
        {"frame": 4, "right": hand(stick=[0.6, 0.0])},
        {"frame": 6, "right": hand(stick=[0.0, 0.0])}])
    v = ctx.start(script, ["-d", ply])
    v.wait_window()
    m = save_placement(ctx, v, ply, 16)
    expect_matrix(m, yaw_matrix(-30.0, head), "one snap turn")
    finish(ctx, v)


@case
def left_stick_glides_along_the_flattened_head_heading(ctx):
    ply = make_scene(os.path.join(ctx.dir, "scene"))
    # Facing -x (turned 90 degrees left) and looking 40 degrees down.
    facing = quat_mul(quat_about([0, 1, 0], 90.0), quat_about([1, 0, 0], -40.0))
    script = base_script(capture_frames=[16], input=[
        {"frame": 0, "head": pose([0.0, 1.6, 0.0], facing)},
        {"frame": 4, "left": hand(stick=[0.0, 1.0])},
        {"frame": 10, "left": hand(stick=[0.0, 0.0])}])
    v = ctx.start(script, ["-d", ply])
    v.wait_window()
    m = save_placement(ctx, v, ply, 16)
    t = [m[0][3], m[1][3], m[2][3]]
    expect_matrix([r[:3] + [0.0] for r in m[:3]] + [m[3]], [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]],
                  "the glide does not turn the stage", tolerance=1e-5)
    expect(t[0] < -0.01, "the stage glides along -x, the head's heading: %s" % t)
    expect(abs(t[1]) < 1e-6, "the glide stays on the floor: %s" % t)
    expect(abs(t[2]) < 0.01 * abs(t[0]), "the glide ignores the head's pitch: %s" % t)
    finish(ctx, v)


def wait_view(v, test, what, timeout=15.0):
    """The first mirror screenshot that passes test (after a short settle), or a failure naming what."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        v.assert_running()
        img = v.screenshot()
        if test(img):
            return img
        time.sleep(0.1)
    raise AssertionError("%s: not seen within %.0f s" % (what, timeout))


def yellow(img):
    # The grid's points are a pixel or two wide in the eye image, so the mirror shows them as their
    # coverage of yellow over black; they are blended in display values, as on the desktop.
    return L.coverage(img, lambda r, g, b: r > 50 and g > 50 and b < 30 and abs(r - g) < 30, step=1)


def text_corner(img):
    """Bright pixels where the frame-rate text sits, at the top left."""
    return sum(1 for y in range(0, 30) for x in range(0, 200)
               if min(img.data[(y * img.w + x) * 3:(y * img.w + x) * 3 + 3]) > 200)


@case
def degenerate_poses_keep_the_placement_finite(ctx):
    ply = make_scene(os.path.join(ctx.dir, "scene"))
    down = quat_about([1, 0, 0], -90.0)
    same = pose([0.0, 1.0, -0.3])
    script = base_script(capture_frames=[30], input=[
        # Looking straight down, gliding: the flattened heading has no length.
        {"frame": 0, "head": pose([0.0, 1.6, 0.0], down), "left": hand(aim=same), "right": hand(aim=same)},
        {"frame": 3, "left": hand(stick=[0.5, 1.0]), "right": hand(stick=[0.9, 0.0])},
        {"frame": 6, "left": hand(stick=[0.0, 0.0]), "right": hand(stick=[0.0, 0.0])},
        # A scaling double grab begun with both hands at one point: no span, no distance ratio.
        {"frame": 8, "left": hand(squeeze=1.0, trigger=1.0), "right": hand(squeeze=1.0)},
        {"frame": 13, "left": hand(aim=pose([-0.1, 1.0, -0.3])), "right": hand(aim=pose([0.1, 1.0, -0.3]))},
        # One hand exactly above the other, then both controllers switched off and the head lost.
        {"frame": 16, "left": hand(aim=pose([0.0, 1.0, -0.3])), "right": hand(aim=pose([0.0, 1.4, -0.3]))},
        {"frame": 19, "head_tracked": False, "left": hand(active=False), "right": hand(active=False)},
        {"frame": 22, "left": hand(squeeze=0.0, trigger=0.0), "right": hand(squeeze=0.0)}])
    v = ctx.start(script, ["-d", ply])
    v.wait_window()
    # save_placement reads only plain numbers: a nan or inf in the file fails its layout check.
    m = save_placement(ctx, v, ply, 30)
    expect(all(math.isfinite(x) for row in m for x in row), "placement %s" % m)
    finish(ctx, v)


@case
def keys_c_f_and_f1_work_in_vr(ctx):
    ply = make_scene(os.path.join(ctx.dir, "scene"))
    v = ctx.start(base_script(), ["-d", ply])
    v.wait_window()
    splats = wait_view(v, lambda img: L.coverage(img, L.is_red) > 0.05, "the red splat wall in the mirror")
    expect(yellow(splats) < 0.0005, "the splats have no yellow")
    v.key("c")
    points = wait_view(v, lambda img: yellow(img) > 0.002, "c: the yellow point cloud")
    expect(L.coverage(points, L.is_red) < 0.01, "c hides the splats")
    v.key("c")
    back = wait_view(v, lambda img: L.coverage(img, L.is_red) > 0.05, "c again: the splats")
    # The carpet lies on the floor, below the wall: it shows in the lower part of the view.
    v.key("f")
    carpet = wait_view(v, lambda img: L.difference(img, back, y0=600)[0] > 4.0, "f: the carpet on the floor")
    expect(L.difference(carpet, back, y0=100, y1=300)[0] < 1.0, "the carpet changes nothing above the wall")
    expect(text_corner(carpet) > 20, "the frame-rate text shows at the top left")
    v.key("F1")
    hidden = wait_view(v, lambda img: text_corner(img) == 0, "F1: the frame-rate text hidden")
    expect(L.coverage(hidden, L.is_red) > 0.05, "F1 hides only the text")
    finish(ctx, v)


@case
def stopping_ends_the_session_and_the_viewer_runs_on(ctx):
    ply = make_scene(os.path.join(ctx.dir, "scene"))
    script = base_script(timeline=[{"frame": 0, "state": "FOCUSED"}, {"frame": 30, "state": "STOPPING"}],
                         after_end="exit", capture_frames=[5])
    v = ctx.start(script, ["-d", ply])
    v.wait_window()
    ctx.capture(5, 0, v)
    deadline = time.time() + 20
    while time.time() < deadline and (STATE_LINE % "EXITING") not in v.log():
        time.sleep(0.05)
    expect_states_in_order(v.log(), ["FOCUSED", "VISIBLE", "SYNCHRONIZED", "STOPPING", "IDLE", "EXITING"])
    time.sleep(1.0)
    v.assert_running()
    expect("[ERROR]" not in v.log(), "no error after the session ended:\n" + v.log())
    finish(ctx, v)


@case
def refusing_runtimes_end_start_up(ctx):
    ply = make_scene(os.path.join(ctx.dir, "scene"))
    refusals = [
        ({"gl_min_version": [4, 7]}, "[ERROR] Runtime does not support desired Graphics API and/or version\n"),
        ({"extensions": ["XR_FB_color_space"]}, '[WARNING] required extension "XR_KHR_opengl_enable" not supported!\n'),
        ({"swapchain_formats": ["GL_DEPTH_COMPONENT24", "GL_DEPTH24_STENCIL8"]},
         "[ERROR] None of the 2 swapchain formats the runtime offers is a colour format the viewer can render into\n"),
    ]
    for i, (extra, message) in enumerate(refusals):
        v = ctx.start(base_script(**extra), [ply], log="refusal%d.log" % i)
        code = v.wait_exit(30)
        log = v.log()
        expect(code == 1, "%s: exit code %d:\n%s" % (extra, code, log))
        for line in [message, "[ERROR] OpenXR Init failed\n", "[ERROR] App::Init failed\n"]:
            expect(line in log, "%s: missing %r in:\n%s" % (extra, line, log))


def display_from_linear(byte):
    x = byte / 255.0
    return 255.0 * (x * 12.92 if x <= 0.0031308 else 1.055 * x ** (1.0 / 2.4) - 0.055)


@case
def eyes_blend_translucent_splats_in_the_trained_space_for_each_swapchain_format(ctx):
    # Translucent walls over an opaque one: where they overlap, blending linear light instead of the
    # display values the scene was trained on gives visibly different colours.
    ply = os.path.join(ctx.dir, "scene", "scene.ply")
    splats = L.wall((0.0, 1.6, -3.0), (1, 0, 0), (0, 1, 0), 2.0, 1.5, (0.9, 0.1, 0.1), step=0.2)
    for center, rgb in (((-0.3, 1.7, -2.6), (0.1, 0.9, 0.2)), ((0.3, 1.5, -2.3), (0.2, 0.3, 1.0))):
        splats += [(p, c, s, 0.4) for p, c, s, _ in L.wall(center, (1, 0, 0), (0, 1, 0), 1.0, 0.8, rgb, step=0.2)]
    L.write_gaussian_ply(ply, splats)
    with open(os.path.join(ctx.dir, "scene", "scene_vr.json"), "w") as f:
        f.write('{\n    "floorMat": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]\n}')
    expect(ctx.headless, "needs --headless")
    out = os.path.join(ctx.dir, "headless.png")
    subprocess.run([ctx.headless, "--look-at", "0", "1.6", "0", "0", "1.6", "-1", "--fov", "90", "--width",
                    str(EYE_SIZE), "--height", str(EYE_SIZE), "--out", out, ply], env=ctx.display.env(),
                   check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    expected = L.read_png(out).rgb()
    # An sRGB-encoded image holds display values; a float one linear light, read back as linear bytes.
    for name, to_display in (("GL_SRGB8_ALPHA8", lambda b: b), ("GL_RGBA16F", display_from_linear)):
        formats = [name, "GL_DEPTH_COMPONENT24"]
        v = ctx.start(base_script(ipd=0.0, capture_frames=[10], swapchain_formats=formats), ["-d", ply],
                      log=name + ".log")
        v.wait_window()
        eye = ctx.capture(10, 0, v).rgb()
        finish(ctx, v)
        for f in os.listdir(ctx.captures):
            os.remove(os.path.join(ctx.captures, f))
        shown = L.Image(eye.w, eye.h, 3, bytes(int(round(to_display(b))) for b in eye.data))
        mean, fraction = L.difference(shown, expected, threshold=12, step=1)
        print("%s: mean difference %.2f, %.4f of pixels off by more than 12" % (name, mean, fraction))
        expect(mean < 1.5 and fraction < 0.01,
               "%s: the eye image differs from the desktop blend: mean %.2f, %.4f of pixels" % (name, mean, fraction))

@case
def the_session_renders_frames_while_the_scene_loads(ctx):
    # The wall's second half is held at the read gate: the headset's frames go on meanwhile, showing
    # the first half, and the whole wall once the rest is read.
    expect(ctx.gate_library, "needs --gate")
    ply = os.path.join(ctx.dir, "scene", "scene.ply")
    load_e2e.write_half_and_half_wall(ply, y=1.6, z=-3.0)
    with open(os.path.join(ctx.dir, "scene", "scene_vr.json"), "w") as f:
        f.write('{\n    "floorMat": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]\n}')
    gate = os.path.join(ctx.dir, "gate_open")
    v = ctx.start(base_script(ipd=0.0, capture_frames=[40]), ["-d", ply],
                  env_changes=load_e2e.gated_read_env(ctx.gate_library, ply, gate))
    v.wait_window()
    eye = ctx.capture(40, 0, v)
    expect("Loaded" not in v.log(), "frame 40 came while the scene loaded:\n" + v.log())
    x0, _, x1, _ = red_box(eye)
    centre = EYE_SIZE // 2
    expect(x0 < centre - 20 and x1 < centre + 12, "the eye shows the wall's first half only: x %d to %d" % (x0, x1))
    with open(gate, "w"):
        pass
    deadline = time.time() + 20
    while time.time() < deadline and "[DEBUG] First frame with all 8192 splats" not in v.log():
        time.sleep(0.05)
    mirror = v.stable_frame()
    left, right = load_e2e.red_halves(mirror)
    expect(left > 0.2 and right > 0.2, "the mirror shows the whole wall once loaded (red %.2f, %.2f)"
           % (left, right))
    finish(ctx, v)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--runtime", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--headless")
    parser.add_argument("--gate")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    return L.run_cases(CASES, args.cases, lambda name: Context(args, name))


if __name__ == "__main__":
    sys.exit(main())
