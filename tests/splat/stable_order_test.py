#!/usr/bin/env python3
"""One view of a scene full of equal depths, rendered by render_headless at one and at fifteen
llvmpipe threads, twice each: every image is the same, byte for byte.
usage: stable_order_test.py RENDER_HEADLESS WORK_DIR   (run from the repository root, with a display)"""
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_lib import write_gaussian_ply  # noqa: E402


def tied_scene():
    """Three planes of heavily overlapping splats facing the camera: thousands share each depth."""
    rng = random.Random(7)
    splats = []
    for z in (0.0, -0.5, -1.0):
        for i in range(60):
            for j in range(45):
                pos = (-0.9 + i * 0.03, -0.65 + j * 0.03, z)
                rgb = (rng.random(), rng.random(), rng.random())
                splats.append((pos, rgb, 0.04, 0.7))
    return splats


def main():
    tool, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    ply = os.path.join(work, "tied.ply")
    write_gaussian_ply(ply, tied_scene())
    images = []
    for threads in (1, 1, 15, 15):
        out = os.path.join(work, "tied_%d_%d.png" % (threads, len(images)))
        env = dict(os.environ, LP_NUM_THREADS=str(threads))
        subprocess.run([tool, "--look-at", "0", "0", "3", "0", "0", "0", "--width", "320", "--height",
                        "240", "--out", out, ply], env=env, check=True, stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            images.append((threads, f.read()))
    failed = False
    for threads, data in images[1:]:
        if data != images[0][1]:
            print("FAIL: the render at %d threads differs from the first one at 1 thread" % threads)
            failed = True
    print("FAIL" if failed else "PASS")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
