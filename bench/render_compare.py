#!/usr/bin/env python3
"""Renders a fixed set of views through two builds' render_headless and compares them pixel by pixel.

Each build is a repository root with its build folder (render_headless runs from the root, where
shader/ and font/ are). Views: several poses of the 500k-splat capture in ../shared/testdata (skipped
when absent) and of the demo scene, written as BASE/<view>.png and NEW/<view>.png under --out.
Per view it prints "identical" or how many pixels differ, the largest difference in levels and the
PSNR. Exit status 0 when every view is identical, 1 otherwise.

--base-args and --new-args add render_headless options for one side (e.g. --new-args=--full-precision
to hold one build's full-precision records to an older build).

usage: bench/render_compare.py --base ROOT_A --new ROOT_B [--base-args A] [--new-args A] [--threads N]
                               [--out DIR] [--only NAME]
(run with a display, e.g. through scripts/with-display)
"""
import argparse
import math
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_lib import read_png  # noqa: E402

# The shared real data beside the checkout, or where TRIVELMONT_TESTDATA says (a worktree elsewhere).
TESTDATA = os.environ.get("TRIVELMONT_TESTDATA", os.path.join(HERE, "..", "..", "shared", "testdata"))
CAPTURE = os.path.join(TESTDATA, "medium_playbot", "playbot_lod0.ply")
DEMO = os.path.join(HERE, "..", "demo", "point_cloud", "iteration_30000", "point_cloud.ply")

# name, scene, render_headless arguments. The capture's y points down (floor at y = 0).
VIEWS = [
    ("capture_front_axis", CAPTURE, ["--look-at", "0", "-0.5", "3.5", "0", "-0.5", "0"]),
    ("capture_side_axis", CAPTURE, ["--look-at", "3.5", "-0.5", "0", "0", "-0.5", "0"]),
    ("capture_oblique", CAPTURE, ["--look-at", "2.2", "-1.6", "2.4", "0", "-0.4", "0"]),
    ("capture_close", CAPTURE, ["--look-at", "0.35", "-0.45", "1.1", "0", "-0.5", "0", "--fov", "70"]),
    ("capture_small", CAPTURE, ["--look-at", "-1.5", "-0.8", "-2.5", "0", "-0.5", "0",
                                "--width", "333", "--height", "217"]),
    ("demo_viewer", DEMO, ["--viewer"]),
    ("demo_camera0", DEMO, ["--camera", "0"]),
    ("demo_camera7", DEMO, ["--camera", "7"]),
    ("demo_lookat", DEMO, ["--look-at", "0", "1", "0", "0", "0", "4", "--fov", "80"]),
]


def render(root, scene, args, out, threads):
    exe = os.path.join(root, "build", "tools", "render_headless", "render_headless")
    env = dict(os.environ, LP_NUM_THREADS=str(threads))
    result = subprocess.run([exe, *args, "--out", out, scene], cwd=root, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{exe} failed ({result.returncode}):\n{result.stdout}")


def compare(path_a, path_b):
    """(differing pixels, largest channel difference, PSNR in dB) of two same-sized PNG files."""
    a, b = read_png(path_a), read_png(path_b)
    if (a.w, a.h) != (b.w, b.h):
        return a.w * a.h, 255, 0.0
    if a.data == b.data:
        return 0, 0, math.inf
    differing, largest, squares = 0, 0, 0
    for p in range(a.w * a.h):
        pa, pb = a.data[3 * p:3 * p + 3], b.data[3 * p:3 * p + 3]
        if pa != pb:
            differing += 1
            for ca, cb in zip(pa, pb):
                d = abs(ca - cb)
                largest = max(largest, d)
                squares += d * d
    mse = squares / (3.0 * a.w * a.h)
    return differing, largest, 10.0 * math.log10(255.0 * 255.0 / mse)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--base", required=True)
    parser.add_argument("--new", required=True)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--out", default="/tmp/render_compare")
    parser.add_argument("--only", default="")
    parser.add_argument("--base-args", default="")
    parser.add_argument("--new-args", default="")
    o = parser.parse_args()
    all_same = True
    for name, scene, args in VIEWS:
        if o.only and o.only not in name:
            continue
        if not os.path.exists(scene):
            print(f"{name:22s} skipped: {scene} absent")
            continue
        paths = []
        for side, root, extra in (("base", o.base, o.base_args), ("new", o.new, o.new_args)):
            os.makedirs(os.path.join(o.out, side), exist_ok=True)
            paths.append(os.path.join(o.out, side, name + ".png"))
            render(os.path.abspath(root), os.path.abspath(scene), args + extra.split(), paths[-1], o.threads)
        differing, largest, psnr = compare(*paths)
        if differing == 0:
            print(f"{name:22s} identical")
        else:
            all_same = False
            print(f"{name:22s} {differing} pixels differ, largest difference {largest} levels, "
                  f"PSNR {psnr:.2f} dB")
    return 0 if all_same else 1


if __name__ == "__main__":
    sys.exit(main())
