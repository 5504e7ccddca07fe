#!/usr/bin/env python3
"""End-to-end tests of the real viewer: each case starts trivelmont under its own Xvfb, drives
it with X input from xdotool, looks at window screenshots and the log, and stops it.

usage: viewer_e2e.py --exe BUILD/trivelmont --work DIR [--headless BUILD/render_headless]
                     [--convert BUILD/convert] CASE...
Run from the repository root (the viewer finds shader/, texture/ and font/ there)."""

import argparse
import gzip
import json
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

import e2e_lib as L
from e2e_lib import expect

CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


class Context:
    def __init__(self, args, name):
        self.exe = os.path.abspath(args.exe)
        self.headless = os.path.abspath(args.headless) if args.headless else None
        self.convert = os.path.abspath(args.convert) if getattr(args, "convert", None) else None
        self.oracle = os.path.abspath(args.oracle) if getattr(args, "oracle", None) else None
        self.repo = os.getcwd()
        self.dir = L.fresh_dir(os.path.abspath(args.work), name)
        self.display = L.Display()
        self.viewers = []

    def start(self, args, cwd=None, log="viewer.log", env_changes=None):
        v = L.Viewer(self.exe, args, self.display, cwd or self.repo, os.path.join(self.dir, log), env_changes)
        self.viewers.append(v)
        return v

    def run(self, args, cwd=None, log="viewer.log", timeout=60):
        """Runs the viewer to its end without input; returns (exit code, log)."""
        v = self.start(args, cwd, log)
        code = v.wait_exit(timeout)
        if code != 0 and L.gl_context_failed(v.log()):
            print("note: no GL context on the first start, starting again:\n" + v.log())  # see wait_window
            v.log_file.close()
            v.launch()
            code = v.wait_exit(timeout)
        return code, v.log()

    def close(self):
        for v in self.viewers:
            v.close()
        self.display.close()


def expect_in_log(log, lines):
    for line in lines:
        expect(line in log, "missing %r in the log:\n%s" % (line, log))


def expect_similar(a, b, what, max_mean=6.0, max_fraction=0.02):
    mean, fraction = L.difference(a, b)
    expect(mean <= max_mean and fraction <= max_fraction,
           "%s: images differ (mean %.2f, %.3f of pixels)" % (what, mean, fraction))


def expect_different(a, b, what, min_fraction=0.02):
    mean, fraction = L.difference(a, b)
    expect(fraction >= min_fraction, "%s: images do not differ enough (mean %.2f, %.3f of pixels)"
           % (what, mean, fraction))


def start_on_trained_scene(ctx):
    """The viewer on a fresh trained-layout scene, its window up: (scene PLY, viewer, first settled frame)."""
    ply = L.make_trained_layout(os.path.join(ctx.dir, "scene"))
    v = ctx.start([ply])
    v.wait_window()
    return ply, v, v.stable_frame()


def expect_escape_exits(v):
    expect(v.quit_with_escape() == 0, "exit code after Escape")


def headless_view(ctx, ply, camera, name):
    """The headless renderer's image of the viewer's frame from a training camera."""
    out = os.path.join(ctx.dir, name + ".png")
    subprocess.run([ctx.headless, "--viewer", "--camera", str(camera), "--out", out, ply], cwd=ctx.repo,
                   env=ctx.display.env(), check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return L.read_png(out)


@case
def first_frame_is_camera_zero(ctx):
    ply, v, first = start_on_trained_scene(ctx)
    # Camera 0 looks at the red wall, which leaves a black margin around it.
    red = L.coverage(first, L.is_red)
    expect(0.2 < red < 0.8, "camera 0 should show the red wall with a margin, red covers %.2f" % red)
    if ctx.headless:
        expect_similar(first, headless_view(ctx, ply, 0, "camera0"), "first frame vs headless camera 0")
    code = v.quit_with_escape()
    expect(code == 0, "Escape should exit with 0, got %d" % code)


@case
def run_folder_opens_its_highest_iteration(ctx):
    # A training run's folder with an earlier iteration that shows only the blue wall: the viewer opens
    # iteration 30000 (camera 0 sees the red wall), with the run's cameras, and says which file it took.
    root = os.path.join(ctx.dir, "run")
    ply = L.make_trained_layout(root)
    early = os.path.join(root, "point_cloud", "iteration_7000", "point_cloud.ply")
    L.write_gaussian_ply(early, L.wall((0, 0, -5), (1, 0, 0), (0, 1, 0), 3, 2, (0.1, 0.2, 0.9)))
    for given in (root, os.path.join(root, "point_cloud")):
        v = ctx.start([given], log=os.path.basename(given) + ".log")
        v.wait_window()
        first = v.stable_frame()
        expect(L.coverage(first, L.is_red) > 0.2, "%s: camera 0 of iteration 30000 sees the red wall" % given)
        expect_escape_exits(v)
        said = 'Opening "%s", the highest iteration in "%s"\n' % (ply, given)
        expect(said in v.log(), "%s: says which scene it opens:\n%s" % (given, v.log()))


@case
def rolled_first_camera_headless_equals_window(ctx):
    # The window's first frame is the fly camera's levelled view of the rolled camera 0; the headless
    # renderer must make the same start-up, not draw the rolled camera as it is.
    ply = L.make_trained_layout(os.path.join(ctx.dir, "scene"), roll_degrees=2.0)
    v = ctx.start([ply])
    v.wait_window()
    first = v.stable_frame()
    expect(ctx.headless, "needs --headless")
    out = os.path.join(ctx.dir, "headless.png")
    subprocess.run([ctx.headless, "--viewer", "--out", out, ply], cwd=ctx.repo, env=ctx.display.env(), check=True,
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    mean, fraction = L.difference(first, L.read_png(out), threshold=8, step=1)
    expect(mean < 0.5 and fraction < 0.001,
           "first frame vs render_headless --viewer: mean %.3f, %.4f of pixels differ" % (mean, fraction))
    expect_escape_exits(v)


@case
def window_size_title_and_sigint(ctx):
    ply, v, first = start_on_trained_scene(ctx)
    geometry = v.run_tool(["xdotool", "getwindowgeometry", v.window])
    expect("Geometry: 1024x768" in geometry, "window should be 1024 x 768:\n" + geometry)
    title = v.run_tool(["xdotool", "getwindowname", v.window]).strip()
    expect(title == "trivelmont", "window title %r" % title)
    v.proc.send_signal(signal.SIGINT)
    code = v.wait_exit(10.0)
    expect(code == 0, "SIGINT should end the viewer with 0, got %d:\n%s" % (code, v.log()))


@case
def demo_scene_first_frame(ctx):
    ply = os.path.join(ctx.repo, "demo", "point_cloud", "iteration_30000", "point_cloud.ply")
    v = ctx.start([ply])
    v.wait_window()
    first = v.stable_frame()
    if ctx.headless:
        expect_similar(first, headless_view(ctx, ply, 0, "demo_camera0"), "demo first frame vs headless camera 0")
    v.key("c")
    v.stable_frame(first)
    expect_escape_exits(v)


@case
def camera_stepping(ctx):
    ply, v, cam0 = start_on_trained_scene(ctx)
    v.key("n")
    cam1 = v.stable_frame(cam0)
    expect(L.coverage(cam1, L.is_green) > 0.2, "n: camera 1 looks at the green wall")
    v.key("n")
    cam2 = v.stable_frame(cam1)
    expect(L.coverage(cam2, L.is_blue) > 0.2, "n, n: camera 2 looks at the blue wall")
    v.key("p")
    back = v.stable_frame(cam2)
    expect_similar(back, cam1, "n, n, p lands on camera 1")
    v.key("p", "p")  # camera 1 -> 0 -> 2: p from the first camera wraps to the last
    wrapped = v.stable_frame(back)
    expect_similar(wrapped, cam2, "p from camera 0 wraps to the last camera")
    if ctx.headless:
        expect_similar(cam1, headless_view(ctx, ply, 1, "camera1"), "camera 1 vs headless camera 1")
    expect_escape_exits(v)


@case
def point_cloud_and_carpet_toggles(ctx):
    ply, v, splats = start_on_trained_scene(ctx)
    expect(L.coverage(splats, L.is_yellow) < 0.01, "the splats have no yellow")
    v.key("c")
    points = v.stable_frame(splats)
    yellow = L.coverage(points, L.is_yellow, step=1)
    expect(yellow > 0.003, "c shows the yellow point cloud (%.4f of the pixels)" % yellow)
    expect(L.coverage(points, L.is_red) < 0.01, "c hides the red splats")
    v.key("c")
    expect_similar(v.stable_frame(points), splats, "c again shows the splats")
    # The floor lies 1.5 below camera 0, whose level view with its 22.5 degree half height misses the
    # carpet: look down by about 25 degrees, so that the carpet fills the lower part of the view and
    # nothing changes near its top.
    v.hold("Down", 0.35)
    down = v.stable_frame(splats)
    v.key("f")
    carpet = v.stable_frame(down)
    expect_different(carpet, down, "f shows the carpet")
    top_mean, _ = L.difference(carpet, down, y1=250)
    bottom_mean, _ = L.difference(carpet, down, y0=568)
    expect(bottom_mean > 4 * top_mean + 1 and top_mean < 0.5,
           "the carpet is seen below the view (top %.1f, bottom %.1f)" % (top_mean, bottom_mean))
    splats = down
    v.key("f")
    expect_similar(v.stable_frame(carpet), splats, "f again hides the carpet")
    expect_escape_exits(v)


@case
def frame_rate_text_and_f1(ctx):
    ply, v, shown = start_on_trained_scene(ctx)
    v.key("F1")
    hidden = v.stable_frame(shown, min_change=0.0003)
    # Only the text's corner changes: top-left rows of a 25-row grid.
    text_mean, _ = L.difference(shown, hidden, x1=300, y1=40, step=1)
    rest_mean, rest_fraction = L.difference(shown, hidden, y0=60)
    expect(text_mean > 2.0, "F1 removes the text at the top left (mean %.2f)" % text_mean)
    expect(rest_fraction < 0.002, "F1 leaves the rest of the view (%.3f differs)" % rest_fraction)
    v.key("F1")
    expect_similar(v.stable_frame(hidden, min_change=0.0003), shown, "F1 again shows the text", max_fraction=0.01)
    expect_escape_exits(v)


@case
def resize_with_f1_matches_fresh_start(ctx):
    # With only splats drawn (F1 hides the text), a resized window must show what a start at the
    # new size shows, frame after frame.
    ply, v, shown = start_on_trained_scene(ctx)
    expect(ctx.headless, "needs --headless")
    v.key("F1")
    v.stable_frame(shown, min_change=0.0003)
    for w, h in ((800, 600), (1100, 700)):
        out = os.path.join(ctx.dir, "fresh_%dx%d.png" % (w, h))
        subprocess.run([ctx.headless, "--viewer", "--width", str(w), "--height", str(h), "--out", out, ply],
                       cwd=ctx.repo, env=ctx.display.env(), check=True, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
        fresh = L.read_png(out)
        v.run_tool(["xdotool", "windowsize", v.window, str(w), str(h)])
        # A loaded machine may show the old frame for a while; then two settled frames in a row must
        # match the fresh start (which shows the frame-rate text at the top left: left out).
        deadline, matched, seen = time.time() + 20, 0, "no frame of that size"
        while matched < 2 and time.time() < deadline:
            shot = v.stable_frame()
            if (shot.w, shot.h) != (w, h):
                matched, seen = 0, "a %dx%d frame" % (shot.w, shot.h)
                continue
            mean, fraction = L.difference(shot, fresh, threshold=8, y0=60, step=1)
            same = mean < 0.5 and fraction < 0.001
            matched = matched + 1 if same else 0
            seen = "mean %.3f, %.4f of pixels differ" % (mean, fraction)
        expect(matched >= 2, "%dx%d after a resize vs a fresh start: %s" % (w, h, seen))
    expect_escape_exits(v)


@case
def holding_w_flies_forward(ctx):
    ply, v, before = start_on_trained_scene(ctx)
    v.hold("w", 0.8)
    after = v.stable_frame(before)
    red_before, red_after = L.coverage(before, L.is_red), L.coverage(after, L.is_red)
    expect(red_after > red_before * 1.15, "w brings the red wall closer (red %.2f -> %.2f)" % (red_before, red_after))
    # Held keys go in on press and out on release: the view stops once w is up.
    time.sleep(0.5)
    expect_similar(v.screenshot(), v.stable_frame(), "the view stands still after w is released")
    expect_escape_exits(v)


@case
def return_saves_placement_and_restart_stands_above_it(ctx):
    scene = os.path.join(ctx.dir, "scene")
    ply = L.make_trained_layout(scene)
    v = ctx.start(["-d", ply])
    v.wait_window()
    cam0 = v.stable_frame()
    v.key("n")
    cam1 = v.stable_frame(cam0)
    # A save killed midway left its temporary; the next save clears it.
    saved = os.path.join(os.path.dirname(ply), "point_cloud_vr.json")
    ended = subprocess.Popen(["true"])
    ended.wait()
    stale = "%s.%d.tmp" % (saved, ended.pid)
    with open(stale, "w") as f:
        f.write('{\n    "floorMat": [[1, 0')
    v.key("Return")
    deadline = time.time() + 5
    while not os.path.exists(saved) and time.time() < deadline:
        time.sleep(0.1)
    expect(os.path.exists(saved), "Return writes %s" % saved)
    time.sleep(0.2)
    expect(not os.path.exists(stale), "the stale temporary %s is removed by the save" % stale)
    expect_escape_exits(v)
    expect_in_log(v.log(), ['[DEBUG] Could not find point_cloud_vr.json\n', '[INFO] Wrote "%s"\n' % saved])

    with open(saved) as f:
        text = f.read()
    m = L.PLACEMENT_FILE.match(text)
    expect(m, "placement file format:\n" + text)
    rows = [[float(m.group(r * 4 + c + 1)) for c in range(4)] for r in range(4)]
    # Camera 1 stands at the origin looking down +x, level: the floor has its orientation
    # (x axis = camera right = +z, y up, z = camera back = -x) and lies 1.5 below it.
    expected = [[0, 0, -1, 0], [0, 1, 0, -1.5], [1, 0, 0, 0], [0, 0, 0, 1]]
    for r in range(4):
        for c in range(4):
            expect(abs(rows[r][c] - expected[r][c]) < 1e-4, "floorMat row %d: %s" % (r, rows[r]))

    # The same scene without cameras or point cloud, beside the saved placement.
    bare = os.path.join(ctx.dir, "bare")
    os.makedirs(bare)
    shutil.copy(ply, os.path.join(bare, "point_cloud.ply"))
    shutil.copy(saved, os.path.join(bare, "point_cloud_vr.json"))
    v2 = ctx.start(["-d", os.path.join(bare, "point_cloud.ply")], log="restart.log")
    v2.wait_window()
    restored = v2.stable_frame()
    expect_similar(restored, cam1, "restart without cameras stands 1.5 above the saved floor")
    expect_escape_exits(v2)
    log = v2.log()
    expect_in_log(log, ["[DEBUG] Could not find cameras.json\n"])
    expect("Could not find point_cloud_vr.json" not in log, "the placement file is found:\n" + log)


def expect_no_point_cloud_notice(v, first, what):
    """c with no point cloud to show: the splats stay and a notice at the bottom says so, then goes."""
    v.key("c")
    shown = v.stable_frame(first, min_change=0.002)
    # The notice sits in the bottom rows of the 25-row text grid; the view above it is unchanged.
    notice_mean, _ = L.difference(shown, first, y0=700, step=1)
    rest_mean, rest_fraction = L.difference(shown, first, y1=690)
    expect(notice_mean > 1.0, "%s: a notice at the bottom (mean %.2f)" % (what, notice_mean))
    expect(rest_fraction < 0.002, "%s: the splats stay (%.3f of the view differs)" % (what, rest_fraction))
    expect_similar(v.stable_frame(shown, min_change=0.002), first, what + ": the notice goes")


def start_on_bare_scene(ctx):
    """The viewer (-d) on the three walls alone, no companion files, its window up: (viewer, first frame)."""
    ply = os.path.join(ctx.dir, "lonely", "scene.ply")
    L.write_gaussian_ply(ply, L.scene_splats())
    v = ctx.start(["-d", ply])
    v.wait_window()
    return v, v.stable_frame()


@case
def bare_ply_logs_three_debug_messages(ctx):
    v, first = start_on_bare_scene(ctx)
    # Nothing places it: framed from outside, -y up, the walls filling much of the view.
    shown = 1.0 - L.coverage(first, lambda r, g, b: max(r, g, b) < 30)
    expect(shown > 0.3, "a bare PLY starts framed, the scene fills the view (%.2f of it)" % shown)
    expect_no_point_cloud_notice(v, first, "c without a point cloud")
    v.key("n")
    time.sleep(0.5)
    expect_similar(v.stable_frame(), first, "n without cameras does nothing")
    expect_escape_exits(v)
    log = v.log()
    expect_in_log(log, ["[DEBUG] Could not find cameras.json\n", "[DEBUG] Could not find scene_vr.json\n",
                        "[DEBUG] Could not find input.ply\n", "[INFO] No joystick found\n",
                        "[DEBUG] Notice: No point cloud: no input.ply beside the scene\n"])
    pose = L.framed_pose(log)
    expect(pose and pose["up"][1] < -0.9, "framed with -y up:\n" + log)


@case
def broken_companions_lose_only_their_information(ctx):
    scene = os.path.join(ctx.dir, "scene")
    ply = L.make_trained_layout(scene)
    with open(os.path.join(scene, "cameras.json"), "w") as f:
        f.write("[{\"id\": 0, \"position\": [0, 0]")
    with open(os.path.join(os.path.dirname(ply), "point_cloud_vr.json"), "w") as f:
        f.write(json.dumps({"floorMat": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]]}))
    v = ctx.start(["-d", ply])
    v.wait_window()
    first = v.stable_frame()
    expect_escape_exits(v)
    log = v.log()
    expect_in_log(log, ["[ERROR] CamerasConfig::ImportJson exception: ", "[WARNING] Error loading cameras.json\n",
                        "[ERROR] VrConfig::ImportJson exception: ", "[INFO] Could not load vr.json\n"])
    # Neither places the start: the scene is framed as if they were absent.
    expect(L.framed_pose(log), "without cameras and placement the scene is framed:\n" + log)
    expect(not first.is_blank(), "the framed scene shows")


def headless_at_pose(ctx, ply, pose, name, fov=45, width=1024, height=768):
    """render_headless's image from the pose's eye towards its target with its up."""
    out = os.path.join(ctx.dir, name + ".png")
    args = [ctx.headless, "--look-at"] + ["%.9g" % x for x in pose["eye"] + pose["target"]]
    args += ["--up"] + ["%.9g" % x for x in pose["up"]]
    args += ["--fov", str(fov), "--width", str(width), "--height", str(height), "--out", out, ply]
    subprocess.run(args, cwd=ctx.repo, env=ctx.display.env(), check=True, stdout=subprocess.PIPE,
                   stderr=subprocess.STDOUT)
    return L.read_png(out)


def expect_outside(pose, what):
    inside = all(pose["low"][i] < pose["eye"][i] < pose["high"][i] for i in range(3))
    expect(not inside, "%s: the view starts outside the scene's box: %s" % (what, pose))


@case
def capture_alone_opens_framed_upright_and_lit(ctx):
    # The shared real capture as scenes are shared: the PLY alone, no cameras, no placement.
    ply = L.real_capture_alone(ctx.dir)
    expect(ctx.headless, "needs --headless")
    v = ctx.start(["-d", ply])
    v.wait_window(timeout=60)
    first = v.stable_frame(timeout=60)
    expect_escape_exits(v)
    pose = L.framed_pose(v.log())
    expect(pose, "the capture is framed:\n" + v.log())
    # -y up (its floor is at y = 0, the figure at negative y), seen from outside, lit.
    expect(pose["up"][1] < -0.9, "upright with -y up: %s" % pose)
    expect_outside(pose, "capture")
    lit = 1.0 - L.coverage(first, lambda r, g, b: max(r, g, b) < 20)
    expect(lit > 0.25, "the scene fills the view, lit (%.2f of it)" % lit)
    # What the viewer shows is the scene from the pose it reports (the frame-rate text left out).
    expected = headless_at_pose(ctx, ply, pose, "capture_at_pose")
    mean, fraction = L.difference(first, expected, threshold=24, y0=40, step=2)
    print("capture first frame vs render_headless at the logged pose: mean %.2f, %.4f of pixels off by > 24"
          % (mean, fraction))
    expect(mean < 1.5 and fraction < 0.01, "first frame vs the logged pose: mean %.2f, %.4f" % (mean, fraction))


@case
def bare_plys_of_a_millimetre_and_of_ten_kilometres_open_framed_and_visible(ctx):
    # The three walls scaled to 1 mm and to 10 km across, far from the origin: framed, nothing clipped
    # by the near or far plane, and the same view as render_headless draws at the logged pose.
    for name, scale, offset in (("millimetre", 1e-4, (0.02, -0.01, 0.03)), ("ten_kilometres", 1e3, (3e4, 0, -2e4))):
        splats = [([p[k] * scale + offset[k] for k in range(3)], rgb, size * scale, opacity)
                  for p, rgb, size, opacity in L.scene_splats()]
        ply = os.path.join(ctx.dir, name, "scene.ply")
        L.write_gaussian_ply(ply, splats)
        v = ctx.start(["-d", ply], log=name + ".log")
        v.wait_window()
        first = v.stable_frame()
        expect_escape_exits(v)
        pose = L.framed_pose(v.log())
        expect(pose, "%s: framed:\n%s" % (name, v.log()))
        shown = 1.0 - L.coverage(first, lambda r, g, b: max(r, g, b) < 30)
        expect(shown > 0.3, "%s: the framed scene fills the view (%.2f of it)" % (name, shown))
        expected = headless_at_pose(ctx, ply, pose, name + "_at_pose")
        mean, fraction = L.difference(first, expected, threshold=24, y0=40, step=2)
        expect(mean < 1.5 and fraction < 0.01, "%s: first frame vs render_headless at the logged pose: mean %.2f, "
               "%.4f" % (name, mean, fraction))


@case
def broken_point_cloud_is_skipped(ctx):
    # The point cloud is optional: an unsupported input.ply is a Warning naming it and why, the
    # splats show as usual, and c says that there is no point cloud.
    scene = os.path.join(ctx.dir, "scene")
    ply = L.make_trained_layout(scene)
    points = os.path.join(scene, "input.ply")
    with open(points, "w") as f:
        f.write("ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n0\n")
    v = ctx.start(["-d", ply])
    v.wait_window()
    first = v.stable_frame()
    red = L.coverage(first, L.is_red)
    expect(0.2 < red < 0.8, "the first frame is camera 0's view of the splats, red covers %.2f" % red)
    expect_no_point_cloud_notice(v, first, "c with a broken point cloud")
    expect_escape_exits(v)
    log = v.log()
    expect_in_log(log, ['[WARNING] Skipping the point cloud "%s": Unsupported ply file, "format ascii 1.0": only '
                        'binary_little_endian supported\n' % points,
                        "[DEBUG] Notice: No point cloud: input.ply could not be read\n"])
    expect("[ERROR]" not in log, "an optional file is no error:\n" + log)


@case
def wheel_and_orbit_drag_through_the_window(ctx):
    # The X wheel and a left-drag as a user gives them: three notches up multiply the framed fly speed
    # by 1.25 each, shown in a notice; in orbit mode a drag turns the view around the framed centre.
    v, first = start_on_bare_scene(ctx)
    pose = L.framed_pose(v.log())
    expect(pose, "framed:\n" + v.log())
    for _ in range(3):
        v.run_tool(["xdotool", "click", "--delay", "80", "4"])
    want = "[DEBUG] Notice: fly speed %.3g units/s\n" % (pose["speed"] * 1.25 ** 3)
    deadline = time.time() + 10
    while want not in v.log() and time.time() < deadline:
        time.sleep(0.1)
    expect(want in v.log(), "missing %r:\n%s" % (want, v.log()))
    v.key("o")
    v.run_tool(["xdotool", "mousedown", "1", "mousemove_relative", "--", "120", "0", "mouseup", "1"])
    turned = v.stable_frame(first)
    expect_different(turned, first, "the drag turned the view")
    m = re.search(r"\[DEBUG\] Orbit target %s\n" % L.TRIPLE, v.log())
    expect(m, "an orbit target:\n" + v.log())
    target = [float(g) for g in m.groups()]
    expect(max(abs(a - b) for a, b in zip(target, pose["target"])) < 1e-4,
           "the framed view orbits the framed centre: %s, %s" % (target, pose["target"]))
    expect_escape_exits(v)


@case
def broken_scene_files_end_start_up(ctx):
    cases = [
        ("point_cloud/iteration_30000/point_cloud.ply", "not a ply file\n",
         ["[ERROR] Error loading GaussianCloud!\n", "[ERROR] Error loading GaussianCloud\n"]),
    ]
    for name, content, messages in cases:
        scene = os.path.join(ctx.dir, name.replace("/", "_"))
        ply = L.make_trained_layout(scene)
        with open(os.path.join(scene, name), "w") as f:
            f.write(content)
        code, log = ctx.run([ply], log=name.replace("/", "_") + ".log")
        expect(code == 1, "broken %s: exit code %d, log:\n%s" % (name, code, log))
        expect_in_log(log, messages + ["[ERROR] App::Init failed\n"])
        expect("Error parsing ply file" in log or "Unsupported" in log or "ply" in log.lower(),
               "broken %s: the reader says why:\n%s" % (name, log))


@case
def missing_assets_end_start_up(ctx):
    ply = L.make_trained_layout(os.path.join(ctx.dir, "scene"))
    cases = [
        ("font/JetBrainsMono-Medium.json",
         "[ERROR] Could not open the font metrics file \"font/JetBrainsMono-Medium.json\": No such file or "
         "directory\n"
         "[ERROR] TextRenderer Init failed\n"),
        ("font/JetBrainsMono-Medium.png", "[ERROR] TextRenderer Init failed\n"),
        ("shader/debugdraw_vert.glsl", "[ERROR] DebugRenderer Init failed\n"),
        ("texture/carpet.png", "[ERROR] Error initalizing MagicCarpet\n"),
        ("shader/point_geom.glsl", "[ERROR] Error initializing point renderer!\n"),
        ("shader/splat_vert.glsl", "[ERROR] Error initializing splat renderer!\n"),
        # A whole folder missing: where it was looked for.
        ("font", "[ERROR] Asset folder font/ found nowhere: looked in the working directory (%s), %s, " % (
            os.path.join(ctx.dir, "assets_without_font"), os.path.dirname(ctx.exe))),
    ]
    for missing, message in cases:
        # A working folder with every asset but one.
        cwd = os.path.join(ctx.dir, "assets_without_" + os.path.basename(missing))
        for folder in ("shader", "texture", "font"):
            if folder == missing:
                continue
            os.makedirs(os.path.join(cwd, folder))
            for entry in os.listdir(os.path.join(ctx.repo, folder)):
                if os.path.join(folder, entry) != missing:
                    os.symlink(os.path.join(ctx.repo, folder, entry), os.path.join(cwd, folder, entry))
        expect(os.path.exists(os.path.join(ctx.repo, missing)), "the repository has %s" % missing)
        code, log = ctx.run([ply], cwd=cwd, log=os.path.basename(missing) + ".log")
        expect(code == 1, "without %s: exit code %d, log:\n%s" % (missing, code, log))
        expect_in_log(log, [message, "[ERROR] App::Init failed\n"])

def expect_opens_like_the_ply(ctx, ply_frame, scene, name, placement=None):
    """The viewer on `scene` (a file or a SOG folder beside the PLY): its first frame is the PLY's up
    to the format's quantisation; with a `placement`, also as render_headless draws it, c shows the
    same point cloud, and Return writes `placement`."""
    v = ctx.start(["-d", scene], log=name + ".log")
    v.wait_window()
    first = v.stable_frame()
    expect_similar(first, ply_frame, name + " first frame vs the PLY's")
    if not placement:
        expect_escape_exits(v)
        return
    if ctx.headless:
        expect_similar(first, headless_view(ctx, scene, 0, name), name + " first frame vs headless camera 0")
    v.key("c")
    points = v.stable_frame(first)
    expect_different(points, first, name + ": c shows the point cloud")
    v.key("Return")
    deadline = time.time() + 5
    while not os.path.exists(placement) and time.time() < deadline:
        time.sleep(0.1)
    expect(os.path.exists(placement), "Return writes %s beside %s" % (placement, name))
    time.sleep(0.2)
    expect_escape_exits(v)
    os.remove(placement)
    log = v.log()
    expect("Could not find cameras.json" not in log and "Could not find input.ply" not in log,
           name + ": the companion files are found:\n" + log)


@case
def compact_formats_open_with_their_companions(ctx):
    # The scene rewritten by the converter as .spz, .splat and compressed PLY, and gzip-compressed,
    # beside its PLY: each opens by content with the same cameras, point cloud and placement file,
    # and shows what the PLY shows up to its quantisation.
    expect(ctx.convert, "needs --convert")
    ply, v, ply_frame = start_on_trained_scene(ctx)
    expect_escape_exits(v)
    folder = os.path.dirname(ply)
    for name in ["point_cloud.spz", "point_cloud.splat", "point_cloud.compressed.ply", "point_cloud.ply.gz"]:
        scene = os.path.join(folder, name)
        if name.endswith(".gz"):
            with open(ply, "rb") as source, gzip.open(scene, "wb") as target:
                target.write(source.read())
        else:
            subprocess.run([ctx.convert, ply, scene], check=True, stdout=subprocess.PIPE)
        # The placement file is named for the scene file's stem, whatever the format; the companions
        # are checked for the formats the case always checked and for one inflated as it is read.
        stem = os.path.splitext(name)[0]
        placement = os.path.join(folder, stem + "_vr.json") if name.endswith((".spz", ".splat", ".gz")) else None
        expect_opens_like_the_ply(ctx, ply_frame, scene, name, placement)


@case
def web_formats_open_with_their_companions(ctx):
    # The scene as the web editors' converter writes it (a .sog archive, a SOG folder given as the
    # argument, a streamed SOG of two levels) and as the three.js viewer's tools write it (a .ksplat
    # of level 1; the oracle tests hold every level), beside its PLY: each opens like the PLY. Skips
    # without them.
    transform = os.path.join(ctx.oracle or "", "node_modules", ".bin", "splat-transform")
    if not ctx.oracle or not os.access(transform, os.X_OK):
        print("SKIP: splat-transform is not installed (formats.oracle_install)")
        return
    ply, v, ply_frame = start_on_trained_scene(ctx)
    expect_escape_exits(v)
    folder = os.path.dirname(ply)

    def run(*args):
        subprocess.run(list(args), check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    run(transform, "-q", "-w", "-g", "cpu", ply, os.path.join(folder, "point_cloud.sog"))
    run(transform, "-q", "-w", "-g", "cpu", ply, os.path.join(folder, "meta.json"))
    streamed = folder
    run(transform, "-q", "-w", "-g", "cpu", ply, "-l", "0", ply, "-l", "1", os.path.join(streamed, "lod-meta.json"))
    ksplat = os.path.join(folder, "point_cloud.ksplat")
    run("node", os.path.join(ctx.oracle, "make_ksplat.mjs"), ply, ksplat, "1", "0")
    # The companions are checked for the folder, whose placement is named for its meta.json.
    scenes = [("point_cloud.sog", os.path.join(folder, "point_cloud.sog"), None),
              ("SOG folder", folder, os.path.join(folder, "meta_vr.json")),
              ("lod-meta.json", os.path.join(streamed, "lod-meta.json"), None),
              ("point_cloud.ksplat", ksplat, None)]
    for name, scene, placement in scenes:
        expect_opens_like_the_ply(ctx, ply_frame, scene, name, placement)


@case
def unusable_companions_start_as_if_absent(ctx):
    """Companion files that parse but hold nothing drawable: each is refused with its message and
    the view is the one a start without it gives (no cameras, no placement: the origin)."""
    identity = [[1, 0, 0], [0, 1, 0], [0, 0, 1]]
    camera = lambda position, rotation: [{"id": 0, "position": position, "rotation": rotation}]
    rows = lambda *r: {"floorMat": [list(x) for x in r]}
    cases = [
        ("cameras.json", camera([0, 0, 0], [[0, 0, 0]] * 3), "camera 0 is no usable pose"),
        ("cameras.json", camera([3e38, 3e38, 0], identity), "camera 0 is no usable pose"),
        ("cameras.json", None, "the top level is null"),
        ("cameras.json", {"a": camera([0, 0, 0], identity)[0]}, "the top level is object"),
        ("point_cloud_vr.json", rows([0] * 4, [0] * 4, [0] * 4, [0] * 4), "floorMat is no usable placement"),
        ("point_cloud_vr.json", rows([0, 0, 0, 1], [0, 0, 0, 1.5], [0, 0, 0, 3], [0, 0, 0, 1]),
         "floorMat is no usable placement"),
        ("point_cloud_vr.json", rows([1e30, 0, 0, 0], [0, 1e30, 0, 0], [0, 0, 1e30, 0], [0, 0, 0, 1]),
         "floorMat is no usable placement"),
    ]
    base = L.make_trained_layout(os.path.join(ctx.dir, "absent"), with_cameras=False)
    v = ctx.start([base], log="absent.log")
    v.wait_window()
    absent = v.stable_frame()
    expect_escape_exits(v)
    for i, (name, content, message) in enumerate(cases):
        scene = os.path.join(ctx.dir, "case%d" % i)
        ply = L.make_trained_layout(scene, with_cameras=False)
        folder = scene if name == "cameras.json" else os.path.dirname(ply)
        with open(os.path.join(folder, name), "w") as f:
            json.dump(content, f)
        v = ctx.start(["-d", ply], log="case%d.log" % i)
        v.wait_window()
        frame = v.stable_frame()
        expect_escape_exits(v)
        what = "%s %s" % (name, json.dumps(content)[:60])
        expect_similar(frame, absent, what + " gives the view without it")
        log = v.log()
        follow = "[WARNING] Error loading cameras.json\n" if name == "cameras.json" else "[INFO] Could not load vr.json\n"
        prefix = "CamerasConfig" if name == "cameras.json" else "VrConfig"
        expect_in_log(log, ["[ERROR] %s::ImportJson exception: %s" % (prefix, message), follow])


@case
def nested_scenes_keep_their_own_placement(ctx):
    """Every trained scene is point_cloud.ply: one nested in another run's folder neither starts
    at that run's placement nor overwrites it."""
    outer = L.make_trained_layout(os.path.join(ctx.dir, "outer"), with_cameras=False)
    outer_placement = os.path.join(os.path.dirname(outer), "point_cloud_vr.json")
    text = '{\n    "floorMat": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 40], [0, 0, 0, 1]]\n}'
    with open(outer_placement, "w") as f:
        f.write(text)
    inner = os.path.join(os.path.dirname(outer), "run2", "point_cloud.ply")
    os.makedirs(os.path.dirname(inner))
    shutil.copy(outer, inner)
    v = ctx.start(["-d", inner])
    v.wait_window()
    v.stable_frame()
    v.key("Return")
    inner_placement = os.path.join(os.path.dirname(inner), "point_cloud_vr.json")
    deadline = time.time() + 5
    while not os.path.exists(inner_placement) and time.time() < deadline:
        time.sleep(0.1)
    time.sleep(0.2)
    expect_escape_exits(v)
    expect_in_log(v.log(), ["[DEBUG] Could not find point_cloud_vr.json\n", '[INFO] Wrote "%s"\n' % inner_placement])
    with open(outer_placement) as f:
        expect(f.read() == text, "the outer scene's placement is untouched")
    with open(inner_placement) as f:
        saved = f.read()
    m = L.PLACEMENT_FILE.match(saved)
    # Saved at its own framed start, unmoved: the level floor framing chose for it.
    pose = L.framed_pose(v.log())
    expect(pose and "floor" in pose, "the inner scene starts framed:\n" + v.log())
    want_z = pose["floor"]["origin"][2]
    expect(m and abs(float(m.group(12)) - want_z) < 1e-3, "the inner scene saved its own floor (z %.4f):\n%s"
           % (want_z, saved))


def placement_text(rows):
    """The placement file as the viewer writes it: each float with the fewest digits that read back."""
    def number(x):
        f = struct.unpack("f", struct.pack("f", x))[0]
        for digits in range(6, 10):
            text = "%.*g" % (digits, f)
            if struct.unpack("f", struct.pack("f", float(text)))[0] == f:
                return text
    return '{\n    "floorMat": [%s]\n}' % ", ".join("[%s]" % ", ".join(number(x) for x in row) for row in rows)


@case
def return_without_moving_keeps_the_placement(ctx):
    """A start from a saved placement and Return without touching anything write the same file;
    the view's own round trip would change the rotation's last digits."""
    ply = L.make_trained_layout(os.path.join(ctx.dir, "scene"), with_cameras=False)
    c, s = math.cos(0.7), math.sin(0.7)
    text = placement_text([[c, 0, s, 1234.5678], [0, 1, 0, -0.25], [-s, 0, c, 10 / 3], [0, 0, 0, 1]])
    placement = os.path.join(os.path.dirname(ply), "point_cloud_vr.json")
    with open(placement, "w") as f:
        f.write(text)
    v = ctx.start(["-d", ply])
    v.wait_window()
    time.sleep(1.0)  # the view may show nothing from there, so no frame to wait for
    os.remove(placement)
    for attempt in range(2):
        v.key("Return")
        deadline = time.time() + 5
        while not os.path.exists(placement) and time.time() < deadline:
            time.sleep(0.1)
        time.sleep(0.2)
        with open(placement) as f:
            expect(f.read() == text, "Return %d without moving rewrote the placement:\n%s" % (attempt + 1, text))
    expect_escape_exits(v)
    expect_in_log(v.log(), ['[INFO] Wrote "%s"\n' % placement])


@case
def start_up_failures_say_what_is_wrong(ctx):
    ply = L.make_trained_layout(os.path.join(ctx.dir, "scene"))
    cases = [
        ("no display", {"DISPLAY": None, "WAYLAND_DISPLAY": None},
         "[ERROR] Could not create the window: no display to open it on (DISPLAY unset, WAYLAND_DISPLAY unset"),
        ("no OpenGL in the video driver", {"SDL_VIDEODRIVER": "dummy"},
         "[ERROR] Could not create the window: OpenGL support is either not configured in SDL or not available"),
        ("offscreen video driver", {"SDL_VIDEODRIVER": "offscreen", "DISPLAY": None},
         "[ERROR] Error: the context has no GLX display (GLEW could not load OpenGL from the context of "
         "SDL's \"offscreen\" video driver)"),
        ("GL 4.5", {"MESA_GL_VERSION_OVERRIDE": "4.5"},
         "[ERROR] OpenGL 4.6 is needed, but the driver offers OpenGL 4.5 (\"4.5"),
        ("GLSL 4.50", {"MESA_GLSL_VERSION_OVERRIDE": "450"},
         "[ERROR] GLSL 4.60 is needed, but the driver offers GLSL \"4.50\""),
    ]
    # Mesa's software renderer (which runs these tests) is told how it runs the viewer after all.
    run_anyway = ("[ERROR] Mesa's software renderer runs the viewer when started with "
                  "MESA_GL_VERSION_OVERRIDE=4.6COMPAT MESA_GLSL_VERSION_OVERRIDE=460 in the environment\n")
    for what, env, message in cases:
        for attempt in range(2):
            v = ctx.start([ply], log="%s_%d.log" % (what.replace(" ", "_"), attempt), env_changes=env)
            code = v.wait_exit(30)
            log = v.log()
            # A start that did not reach the X server at all (see wait_window) is tried once more.
            if message in log or not L.gl_context_failed(log):
                break
        expect(code == 1, "%s: exit code %d, log:\n%s" % (what, code, log))
        expect(message in log, "%s: %r missing from the log:\n%s" % (what, message, log))
        expect((run_anyway in log) == what.startswith("GL"), "%s: how to run anyway, only for the versions:\n%s"
               % (what, log))
        expect("Unknown error" not in log and "shader" not in log.lower(), "%s: no misleading message:\n%s" % (what, log))


def wait_for_file(path, timeout=10.0):
    deadline = time.time() + timeout
    while not os.path.exists(path) and time.time() < deadline:
        time.sleep(0.1)
    expect(os.path.exists(path), "no %s after %.0f s" % (path, timeout))
    time.sleep(0.2)  # written under its final name by a rename, but let the log catch up


# Rows of the 1024 x 768 window that hold texts: the frame-rate text at the top, notices at the bottom.
TEXT_TOP, NOTICE_TOP = 60, 768 * 22 // 25 - 8


def read_only_folder_command(folder, command):
    """command run with folder mounted read-only in a mount namespace of its own, which holds for
    root too; None where the system does not allow one."""
    script = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" && shift && exec "$@"'
    probe = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", folder, "true"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
    if probe.returncode != 0:
        return None
    return ["unshare", "-m", "sh", "-c", script, "sh", folder] + command


@case
def screenshot_key_writes_the_view_beside_the_scene(ctx):
    ply, v, first = start_on_trained_scene(ctx)
    folder = os.path.dirname(ply)
    for number in (1, 2):
        v.key("F12")
        path = os.path.join(folder, "point_cloud_screenshot_%04d.png" % number)
        wait_for_file(path)
        noticed = v.screenshot()  # while the notice shows, for two seconds
        expect_in_log(v.log(), ['[NOTICE] Screenshot saved to "%s"\n' % path])
        shot = L.read_png(path)
        # The view itself, as the window shows it, but neither the frame-rate text nor the notice.
        mean, fraction = L.difference(shot, first, threshold=8, y0=TEXT_TOP, y1=NOTICE_TOP)
        expect(mean < 0.2 and fraction < 0.001, "screenshot %d vs the window: mean %.3f, %.4f differ"
               % (number, mean, fraction))
        expect(L.difference(first, shot, x1=300, y1=40, step=1)[0] > 2.0, "the window shows the text there")
        expect(max(shot.mean(0, 0, 300, 40)) < 1.0, "the screenshot has no frame-rate text")
        expect(L.difference(noticed, shot, y0=NOTICE_TOP, step=1)[0] > 0.3, "the window showed a notice")
    expect_escape_exits(v)
    expect(sorted(f for f in os.listdir(folder) if f.endswith(".png")) ==
           ["point_cloud_screenshot_0001.png", "point_cloud_screenshot_0002.png"], "two shots, no others")

    # Where the scene's folder is read-only the shot goes to the home folder, saying so.
    home = os.path.join(ctx.dir, "home")
    os.makedirs(home)
    command = read_only_folder_command(folder, [ctx.exe, ply])
    if command is None:
        print("note: no read-only mount possible here (needs a mount namespace), fallback not tried")
        return
    v = L.Viewer(command[0], command[1:], ctx.display, ctx.repo, os.path.join(ctx.dir, "read_only.log"),
                 {"HOME": home})
    ctx.viewers.append(v)
    v.wait_window()
    v.stable_frame()
    v.key("F12")
    path = os.path.join(home, "point_cloud_screenshot_0001.png")
    wait_for_file(path)
    expect_escape_exits(v)
    expect_in_log(v.log(), ['[WARNING] Could not write the screenshot into "%s" (Read-only file system); '
                            'wrote it to the folder "%s" instead\n' % (folder, home),
                            '[NOTICE] Screenshot saved to "%s"\n' % path])
    expect(not os.path.exists(os.path.join(folder, "point_cloud_screenshot_0003.png")), "nothing in the folder")


@case
def recorded_camera_path_plays_back_and_renders_headless(ctx):
    expect(ctx.headless, "needs --headless")
    ply, v, _ = start_on_trained_scene(ctx)
    v.key("F1")
    first = v.stable_frame(min_change=0.0003)
    v.key("F5")
    v.hold("Right", 0.6)
    v.hold("w", 0.5)
    time.sleep(1.2)  # coasting to rest
    v.key("F5")
    path = os.path.join(os.path.dirname(ply), "point_cloud_path.json")
    wait_for_file(path)
    end = v.stable_frame()
    expect_different(end, first, "the recorded flight went somewhere")
    expect_in_log(v.log(), ['[NOTICE] Camera path of '])
    with open(path) as f:
        keys = json.load(f)["keys"]
    duration = keys[-1]["time"] - keys[0]["time"]
    # A key at least every 0.2 s, or every frame where frames come slower (a loaded 2-core machine).
    expect(len(keys) >= 5 and 2.0 < duration < 6.0, "%d keys over %.2f s" % (len(keys), duration))

    # Elsewhere, F6 plays the path from its start back to where the recording stopped.
    v.key("n")
    v.stable_frame(end)
    v.key("F6")
    time.sleep(duration + 0.5)
    played = v.stable_frame()
    mean, fraction = L.difference(played, end, threshold=8, y1=NOTICE_TOP)
    expect(mean < 0.3 and fraction < 0.002, "played back to the recording's end: mean %.3f, %.4f differ"
           % (mean, fraction))
    expect_escape_exits(v)

    frames = os.path.join(ctx.dir, "frames")
    run = subprocess.run([ctx.headless, "--path", path, "--fps", "4", "--out", frames, ply], cwd=ctx.repo,
                         env=ctx.display.env(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = run.stdout.decode()
    count = int(math.floor(duration * 4 + 1e-3)) + 1
    expect(run.returncode == 0, "render_headless --path: exit %d\n%s" % (run.returncode, out))
    expect("frame %d/%d" % (count, count) in out, "progress line:\n" + out)
    names = sorted(os.listdir(frames))
    expect(names == ["frame_%05d.png" % i for i in range(count)], "frames: %s" % names)
    # The headless frames are the splats alone, blended in float as the window blends them.
    for name, window in ((names[0], first), (names[-1], end)):
        mean, fraction = L.difference(L.read_png(os.path.join(frames, name)), window, threshold=8, y1=NOTICE_TOP)
        expect(mean < 0.3 and fraction < 0.002, "%s vs the window: mean %.3f, %.4f differ" % (name, mean, fraction))


@case
def field_of_view_keys_and_background_option(ctx):
    ply = L.make_trained_layout(os.path.join(ctx.dir, "scene"))
    v = ctx.start(["--background", "#ff00ff", ply])
    v.wait_window()
    first = v.stable_frame()
    # Camera 0 shows the red wall inside a margin, which is now the background colour.
    margin = first.mean(10, 300, 60, 460)
    expect(margin[0] > 250 and margin[1] < 5 and margin[2] > 250, "the margin is magenta: %s" % (margin,))
    red = L.coverage(first, L.is_red)
    v.key("equal", "equal", "equal")
    narrow = v.stable_frame(first)
    v.key("minus", "minus", "minus", "minus", "minus", "minus")
    wide = v.stable_frame(narrow)
    red_narrow, red_wide = L.coverage(narrow, L.is_red), L.coverage(wide, L.is_red)
    # 45 degrees, then 30 (the wall 1.55 times as wide and high), then 60.
    expect(red_narrow > 2.0 * red, "= narrows the view (red %.3f -> %.3f)" % (red, red_narrow))
    expect(red_wide < 0.7 * red, "- widens it (red %.3f -> %.3f)" % (red, red_wide))
    # Three notches of the wheel away from the user with Ctrl held: back to 45 degrees.
    v.run_tool(["xdotool", "keydown", "ctrl", "click", "--repeat", "3", "--delay", "60", "4", "keyup", "ctrl"])
    back = v.stable_frame(wide)
    mean, fraction = L.difference(back, first, y0=TEXT_TOP, y1=NOTICE_TOP)
    expect(mean < 1.0 and fraction < 0.005, "Ctrl + wheel narrows it back to the start (mean %.2f, %.4f differ)"
           % (mean, fraction))
    expect_escape_exits(v)


@case
def sh_degree_keys_switch_the_bands_drawn(ctx):
    # The demo scene has bands up to degree 3; its view-dependent colour is subtle, a level or two.
    expect(ctx.headless, "needs --headless")
    ply = os.path.join(ctx.repo, "demo", "point_cloud", "iteration_30000", "point_cloud.ply")
    v = ctx.start([ply])
    v.wait_window()
    first = v.stable_frame()
    v.key("0")
    time.sleep(1.0)
    band0 = v.stable_frame()
    mean, _ = L.difference(band0, first, y0=TEXT_TOP, y1=NOTICE_TOP, step=2)
    expect(mean > 0.8, "0 draws band 0 alone (mean difference %.2f)" % mean)
    out = os.path.join(ctx.dir, "band0.png")
    subprocess.run([ctx.headless, "--viewer", "--sh-degree", "0", "--out", out, ply], cwd=ctx.repo,
                   env=ctx.display.env(), check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    mean, fraction = L.difference(band0, L.read_png(out), threshold=8, y0=TEXT_TOP, y1=NOTICE_TOP)
    expect(mean < 0.2 and fraction < 0.001, "0 vs render_headless --sh-degree 0: mean %.3f, %.4f differ"
           % (mean, fraction))
    v.key("3")
    time.sleep(1.0)
    mean, fraction = L.difference(v.stable_frame(), first, threshold=2, y0=TEXT_TOP, y1=NOTICE_TOP)
    expect(mean < 0.05 and fraction < 0.001, "3 draws the first frame again: mean %.3f, %.4f differ"
           % (mean, fraction))
    expect_escape_exits(v)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--headless")
    parser.add_argument("--convert")
    parser.add_argument("--oracle")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    return L.run_cases(CASES, args.cases, lambda name: Context(args, name))


if __name__ == "__main__":
    sys.exit(main())
