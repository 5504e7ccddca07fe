#!/usr/bin/env python3
"""End-to-end tests of scene files at the edges: files the viewer must refuse (no positions, a
count that is not a decimal number, a scene larger than the memory it may use) end start-up with
exit 1 and a message; complete files of a lower SH degree and without rotations draw; scenes none
of whose splats can be drawn say so.

usage: scene_files_e2e.py --exe BUILD/trivelmont --work DIR CASE...
Run from the repository root. Uses the harness of viewer_e2e.py."""

import argparse
import gzip
import math
import os
import re
import struct
import sys

import e2e_lib as L
import viewer_e2e as V
from e2e_lib import expect

CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


def write_ply(path, names, rows, count=None):
    """Float properties `names`, one row of floats per vertex; `count` replaces the declared count."""
    header = "ply\nformat binary_little_endian 1.0\nelement vertex %s\n" % (len(rows) if count is None else count)
    header += "".join("property float %s\n" % n for n in names) + "end_header\n"
    body = b"".join(struct.pack("<%df" % len(names), *row) for row in rows)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(header.encode("ascii") + body)


def red_wall_degree_one_without_rotation():
    """Camera 0's red wall as a trained scene of SH degree 1 (9 f_rest) that stores no rotation."""
    names = ["x", "y", "z"] + ["f_dc_%d" % i for i in range(3)] + ["f_rest_%d" % i for i in range(9)]
    names += ["opacity"] + ["scale_%d" % i for i in range(3)]
    rows = []
    for pos, rgb, scale, opacity in L.wall((0, 0, -5), (1, 0, 0), (0, 1, 0), 3, 2, (0.9, 0.1, 0.1)):
        dc = [(c - 0.5) / L.SH_C0 for c in rgb]
        rows.append(list(pos) + dc + [0.0] * 9 + [math.log(opacity / (1 - opacity))] + [math.log(scale)] * 3)
    return names, rows


@case
def refused_scene_files_end_start_up(ctx):
    xyz_rows = [[0.0, 0.0, -5.0, 1.0]] * 4
    cases = [
        ("no_z", ["x", "y", "opacity"], xyz_rows, None,
         ["missing position property\n"]),
        ("hex_count", ["x", "y", "z", "opacity"], xyz_rows, "0x10",
         ["[ERROR] Invalid ply file, element count is not a decimal number: \"element vertex 0x10\"\n"]),
    ]
    for name, names, rows, count, messages in cases:
        ply = os.path.join(ctx.dir, name, "scene.ply")
        write_ply(ply, names, [r[:len(names)] for r in rows], count)
        code, log = ctx.run([ply], log=name + ".log")
        expect(code == 1, "%s: exit code %d, log:\n%s" % (name, code, log))
        V.expect_in_log(log, messages + ["[ERROR] Error loading GaussianCloud\n", "[ERROR] App::Init failed\n"])
    # Files of no scene format the viewer reads, named for what they look like.
    others = [
        ("scene.glb", b"glTF\x02\x00\x00\x00" + bytes(64), "it looks like glTF"),
        ("scene.ply.gz", gzip.compress(b"not a scene"), "it looks like a gzip stream that holds neither a PLY nor a .spz"),
        ("means_l.webp", b"RIFF\x10\x00\x00\x00WEBPVP8L" + bytes(16), "it looks like a WebP image"),
    ]
    for name, data, message in others:
        path = os.path.join(ctx.dir, "others", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        code, log = ctx.run([path], log=name + ".log")
        expect(code == 1, "%s: exit code %d, log:\n%s" % (name, code, log))
        V.expect_in_log(log, ["[ERROR] \"%s\" is no scene file the viewer reads: %s" % (path, message),
                              "[ERROR] App::Init failed\n"])



@case
def undrawable_scenes_say_why_the_view_is_empty(ctx):
    # Scenes whose every splat is dropped at load: the viewer runs, and the log says how many
    # splats cannot be drawn, why, and that the view will stay empty.
    names = ["x", "y", "z", "f_dc_0", "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1", "scale_2",
             "rot_0", "rot_1", "rot_2", "rot_3"]
    good = [0.0, 0.0, -5.0, 1.0, 0.0, 0.0, 2.0, -3.0, -3.0, -3.0, 1.0, 0.0, 0.0, 0.0]
    nan, inf = float("nan"), float("inf")

    def rows(**changes):
        row = list(good)
        for name, value in changes.items():
            row[names.index(name)] = value
        return [row] * 5

    cases = [
        ("nan_positions", rows(x=nan), "5 of 5 splats have no finite position"),
        ("zero_opacity", rows(opacity=-20.0), "5 of 5 splats have no opacity (below 1/255)"),
        ("scale_1e30", rows(scale_1=math.log(1e30)), "5 of 5 splats have a scale that is not finite or beyond"),
        ("infinite_scale", rows(scale_2=inf), "5 of 5 splats have a scale that is not finite or beyond"),
    ]
    for name, body, message in cases:
        ply = os.path.join(ctx.dir, name, "scene.ply")
        write_ply(ply, names, body)
        v = ctx.start([ply], log=name + ".log")
        v.wait_window()
        # Counted once the scene is loaded, which goes on after the window is up.
        v.wait_log("the view will stay empty\n")
        code = v.quit_with_escape()
        log = v.log()
        expect(code == 0, "%s: exit code after Escape %d, log:\n%s" % (name, code, log))
        V.expect_in_log(log, ["[WARNING] " + message, ", they are not drawn\n",
                              "[WARNING] None of the 5 splats can be drawn: the view will stay empty\n"])


def run_sparse_scene_under_limit(ctx, name, names, count, limit):
    """The viewer on `count` all-zero vertices really in the file (sparse, so they cost no disk)
    under an address-space limit; returns (exit code, log). The file is removed afterwards."""
    ply = os.path.join(ctx.dir, name, "scene.ply")
    write_ply(ply, names, [], count)
    with open(ply, "r+b") as f:
        f.truncate(os.path.getsize(ply) + 4 * len(names) * count)
    try:
        v = L.Viewer("prlimit", ["--as=%d" % limit, ctx.exe, ply], ctx.display, ctx.repo,
                     os.path.join(ctx.dir, name + ".log"))
        ctx.viewers.append(v)
        return v.wait_exit(90), v.log()
    finally:
        os.remove(ply)


def address_space_of_a_small_scene(ctx):
    """The viewer's peak address space with a scene of a few splats: llvmpipe reserves some for each of
    its threads, so it grows with the machine's cores."""
    ply = os.path.join(ctx.dir, "small", "scene.ply")
    names, rows = red_wall_degree_one_without_rotation()
    write_ply(ply, names, rows)
    v = ctx.start([ply], log="small.log")
    v.wait_window()
    v.stable_frame()
    with open("/proc/%d/status" % v.proc.pid) as f:
        peak = int(re.search(r"VmPeak:\s+([0-9]+) kB", f.read()).group(1)) * 1024
    expect(v.quit_with_escape() == 0, "small scene: exit code after Escape")
    return peak


@case
def scenes_beyond_the_memory_limit_end_start_up(ctx):
    # 12 GB of vertices under an 8 GB limit: the read is refused with the size it needs before
    # anything is touched.
    code, log = run_sparse_scene_under_limit(ctx, "huge", ["x", "y", "z"], 1000000000, 8 << 30)
    expect(code == 1, "huge scene: exit code %d, log:\n%s" % (code, log))
    V.expect_in_log(log, ["[ERROR] scene of 1000000000 splats needs about 12.00 GB of memory, more than is "
                          "available\n", "[ERROR] App::Init failed\n"])

    # 20M degree-0 splats (1.12 GB of file, which is read a block at a time and never held): the data
    # built for the GPU (1.4 GB at its most compact, and on llvmpipe that memory is the process's own)
    # does not fit in 0.7 GB above what the viewer takes with a small scene, and it is refused with the
    # size it needs before any of it is made.
    names = ["x", "y", "z", "f_dc_0", "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1", "scale_2",
             "rot_0", "rot_1", "rot_2", "rot_3"]
    limit = address_space_of_a_small_scene(ctx) + 700 * 1000 * 1000
    code, log = run_sparse_scene_under_limit(ctx, "20m", names, 20000000, limit)
    expect(code == 1, "20M splats under %.2f GB: exit code %d, log:\n%s" % (limit / 1e9, code, log))
    V.expect_in_log(log, ["[ERROR] scene of 20000000 splats needs about ", " GB of memory, more than is available\n",
                          "[ERROR] App::Init failed\n"])


@case
def lower_degree_scene_without_rotations_draws(ctx):
    ply = os.path.join(ctx.dir, "degree1", "scene.ply")
    names, rows = red_wall_degree_one_without_rotation()
    write_ply(ply, names, rows)
    v = ctx.start(["-d", ply])
    v.wait_window()
    frame = v.stable_frame()
    # From the origin looking down -z, the red wall fills the middle of the view.
    expect(L.coverage(frame, L.is_red) > 0.2, "splats without rotations draw unrotated")
    expect_code = v.quit_with_escape()
    log = v.log()
    expect(expect_code == 0, "exit code after Escape %d" % expect_code)
    V.expect_in_log(log, ["[DEBUG] PLY file \"%s\" has SH degree 1\n" % ply])
    expect("missing f_rest" not in log, "a complete degree-1 scene is not warned about:\n" + log)
    expect("GL error" not in log, "the first frame leaves no GL error:\n" + log)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--headless")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    return L.run_cases(CASES, args.cases, lambda name: V.Context(args, name))


if __name__ == "__main__":
    sys.exit(main())
