#!/usr/bin/env python3
"""Runs bench_app_frame_time of two builds interleaved (base, new, base, new, ...) on the 500k-splat
capture of ../shared/testdata, from a view where every splat is visible, and prints the medians of
each build's whole-frame, presort, sort and draw milliseconds and the new/base ratios.

Both builds must have been made from the same app_frame_time.cpp (it uses only interfaces every
version has): copy this folder's app_frame_time.cpp into the older tree and build its
bench_app_frame_time target there. Each ROOT is a repository root with its build/ folder.

usage: bench/app_frame_time/compare.py --base ROOT_A --new ROOT_B [--rounds 4] [--frames 10]
(run with a display, e.g. through scripts/with-display)
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CAPTURE = os.path.join(HERE, "..", "..", "..", "shared", "testdata", "medium_playbot", "playbot_lod0.ply")
# The capture spans about +-1 around (0, -0.5, 0) with y pointing down; from 5 units every splat
# is inside the view's inscribed circle, so a roll keeps them all in view.
CENTRE, DISTANCE = (0.0, -0.5, 0.0), 5.0
KEYS = ["frame_ms", "presort_ms", "sort_ms", "draw_ms"]


def write_cameras(path):
    """Eight training cameras on a level circle around the capture, camera 0 on +z, each looking at
    the centre with image-down along +y (the capture's down); the viewer starts at camera 0."""
    cameras = []
    for k in range(8):
        t = 2.0 * math.pi * k / 8
        s, c = math.sin(t), math.cos(t)
        pos = [CENTRE[0] + DISTANCE * s, CENTRE[1], CENTRE[2] + DISTANCE * c]
        right, down, forward = (-c, 0.0, s), (0.0, 1.0, 0.0), (-s, 0.0, -c)
        rotation = [[right[i], down[i], forward[i]] for i in range(3)]
        cameras.append({"id": k, "img_name": "%05d.png" % k, "width": 1024, "height": 768, "position": pos,
                        "rotation": rotation, "fy": 927.0, "fx": 927.0})
    with open(path, "w") as f:
        json.dump(cameras, f)


def run(root, ply, frames):
    exe = os.path.join(root, "build", "bench", "app_frame_time", "bench_app_frame_time")
    eye = [CENTRE[0], CENTRE[1], CENTRE[2] + DISTANCE]
    args = [exe, "--frames", str(frames), "--eye", *map(str, eye), "--target", *map(str, CENTRE),
            "--up", "0", "-1", "0", ply]
    out = subprocess.run(args, cwd=root, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True).stdout
    values = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0] in KEYS:
            values[parts[0]] = float(parts[1])
        if parts and parts[0] == "visible":
            values["visible"] = line
    missing = [k for k in KEYS if k not in values]
    if missing:
        raise RuntimeError("%s printed no %s:\n%s" % (exe, missing, out))
    return values


def cpu_ticks():
    """(stolen, used) clock ticks of all CPUs so far (/proc/stat), or None off Linux."""
    try:
        with open("/proc/stat") as f:
            fields = [int(v) for v in f.readline().split()[1:]]
    except (OSError, ValueError):
        return None
    user, nice, system, steal = fields[0], fields[1], fields[2], fields[7]
    return steal, user + nice + system


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--base", required=True)
    parser.add_argument("--new", required=True)
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--frames", type=int, default=10)
    o = parser.parse_args()
    if not os.path.exists(CAPTURE):
        print("skipped: %s absent" % CAPTURE)
        return 0
    work = tempfile.mkdtemp(prefix="app_frame_time")
    ply = os.path.join(work, "playbot_lod0.ply")
    os.symlink(os.path.abspath(CAPTURE), ply)
    write_cameras(os.path.join(work, "cameras.json"))
    results = {"base": [], "new": []}
    ticks_before = cpu_ticks()
    for r in range(o.rounds):
        for side in ("base", "new"):
            values = run(os.path.abspath(getattr(o, side)), ply, o.frames)
            results[side].append(values)
            print("round %d %-4s " % (r + 1, side) + "  ".join("%s %8.2f" % (k, values[k]) for k in KEYS)
                  + "  (%s)" % values.get("visible", "?"), flush=True)
    ticks_after = cpu_ticks()
    if ticks_before and ticks_after:
        stolen = ticks_after[0] - ticks_before[0]
        used = ticks_after[1] - ticks_before[1]
        # On a shared virtual machine the host may run others on our cores; then the ratio tells little.
        print("CPU time stolen by the host: %.0f%% of the time used" % (100.0 * stolen / max(used, 1)))
    print("medians over %d rounds of %d frames:" % (o.rounds, o.frames))
    for k in KEYS:
        b = median([v[k] for v in results["base"]])
        n = median([v[k] for v in results["new"]])
        print("  %-10s base %8.2f ms  new %8.2f ms  new/base %.3f" % (k, b, n, n / b if b else float("nan")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
