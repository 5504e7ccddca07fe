#!/usr/bin/env python3
"""End-to-end tests of the converter's failures: a full disk, a file size limit, too little memory
and input that is no regular file each end with exit code 1 and a message naming the cause, and
an earlier OUT survives every one of them with no temporary left beside it. Splats the viewer can
never draw are left out of every output, saying so.

usage: convert_e2e.py --convert BUILD/tools/convert/convert --work DIR CASE
A case that needs what the machine cannot give (mounting a tmpfs needs root) exits with 77."""

import argparse
import os
import resource
import subprocess
import sys
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e_lib as L  # noqa: E402
from e2e_lib import expect  # noqa: E402

CASES = {}
SKIP = 77
EARLIER = b"an earlier output that must survive\n"


class Skip(Exception):
    pass


def case(fn):
    CASES[fn.__name__] = fn
    return fn


class Context:
    def __init__(self, args, name):
        self.convert = os.path.abspath(args.convert)
        self.dir = L.fresh_dir(os.path.abspath(args.work), name)
        self.scene = os.path.join(self.dir, "scene.ply")
        L.write_gaussian_ply(self.scene, L.scene_splats())

    def run(self, src, out, preexec=None, timeout=60):
        """Runs the converter; returns (exit code, what it printed)."""
        done = subprocess.run([self.convert, src, out], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=timeout, preexec_fn=preexec)
        return done.returncode, done.stdout.decode(errors="replace")


def expect_refused(code, log, out, message, what):
    """Exit 1, the message in the log, and OUT as it was before with nothing else beside it."""
    expect(code == 1, "%s: exit code %d, log:\n%s" % (what, code, log))
    expect(message in log, "%s: %r missing from the log:\n%s" % (what, message, log))
    with open(out, "rb") as f:
        expect(f.read() == EARLIER, "%s: the earlier %s was changed" % (what, out))
    left = [n for n in os.listdir(os.path.dirname(out)) if n.startswith(os.path.basename(out) + ".")]
    expect(not left, "%s: temporaries left beside %s: %s" % (what, out, left))


def write_earlier(out):
    with open(out, "wb") as f:
        f.write(EARLIER)


def output_sizes(ctx):
    """Each output format's size for the test scene, from a conversion that works."""
    sizes = {}
    for ext in ("ply", "splat", "spz"):
        out = os.path.join(ctx.dir, "reference." + ext)
        code, log = ctx.run(ctx.scene, out)
        expect(code == 0, "converting to .%s: exit code %d, log:\n%s" % (ext, code, log))
        sizes[ext] = os.path.getsize(out)
    return sizes


def fill(folder, leave):
    """Fills the filesystem of folder with real bytes until about `leave` bytes are free."""
    st = os.statvfs(folder)
    free = st.f_bavail * st.f_frsize
    with open(os.path.join(folder, "filler"), "wb") as f:
        f.write(b"\x55" * max(0, free - leave))
        f.flush()
        os.fsync(f.fileno())


@case
def full_disk_keeps_the_earlier_output(ctx):
    # Each format onto a tiny tmpfs with no room at all (the whole output is still in the write
    # buffer when the disk says no) and with room for half of it (the disk fills during the write).
    if os.geteuid() != 0:
        raise Skip("mounting a tmpfs needs root")
    sizes = output_sizes(ctx)
    disk = os.path.join(ctx.dir, "disk")
    os.makedirs(disk)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", disk],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if mounted.returncode != 0:
        raise Skip("cannot mount a tmpfs here: " + mounted.stdout.decode(errors="replace").strip())
    try:
        for ext, size in sorted(sizes.items()):
            for leave, what in ((0, "no room"), (size // 2, "room for half")):
                out = os.path.join(disk, "out." + ext)
                write_earlier(out)
                fill(disk, leave)
                code, log = ctx.run(ctx.scene, out)
                os.remove(os.path.join(disk, "filler"))
                expect_refused(code, log, out, 'failed to write "%s": No space left on device' % out,
                               ".%s with %s" % (ext, what))
            # With the room back the same conversion replaces the earlier file.
            code, log = ctx.run(ctx.scene, out)
            expect(code == 0 and os.path.getsize(out) == size, ".%s with room: exit %d, log:\n%s" % (ext, code, log))
    finally:
        subprocess.run(["umount", disk])


@case
def write_errors_keep_the_earlier_output(ctx):
    # A file size limit makes writes fail (EFBIG) as a full disk does, without root; the converter
    # reports it rather than dying of the limit's signal. A temporary that an ended converter left
    # is cleared by the next run.
    sizes = output_sizes(ctx)
    for ext, size in sorted(sizes.items()):
        for limit in (1, size // 2):
            out = os.path.join(ctx.dir, "limited." + ext)
            write_earlier(out)
            ended = subprocess.Popen(["true"])
            ended.wait()
            stale = "%s.%d.tmp" % (out, ended.pid)
            with open(stale, "wb") as f:
                f.write(b"half of a conversion killed midway")
            code, log = ctx.run(ctx.scene, out,
                                preexec=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
            expect_refused(code, log, out, 'failed to write "%s": File too large' % out,
                           ".%s under a limit of %d bytes" % (ext, limit))


@case
def out_of_memory_ends_with_a_message(ctx):
    # 4M degree-0 splats (224 MB, sparse on disk) fit under 700 MB, their records whole (944 MB)
    # do not.
    names = ["x", "y", "z", "f_dc_0", "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1", "scale_2",
             "rot_0", "rot_1", "rot_2", "rot_3"]
    count = 4000000
    big = os.path.join(ctx.dir, "big.ply")
    header = "ply\nformat binary_little_endian 1.0\nelement vertex %d\n" % count
    header += "".join("property float %s\n" % n for n in names) + "end_header\n"
    with open(big, "wb") as f:
        f.write(header.encode("ascii"))
        f.truncate(len(header) + 4 * len(names) * count)
    out = os.path.join(ctx.dir, "big.splat")
    write_earlier(out)
    limit = 700 << 20
    try:
        code, log = ctx.run(big, out, preexec=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
    finally:
        os.remove(big)
    expect_refused(code, log, out, "scene of 4000000 splats needs about 0.94 GB of memory", "4M splats in 700 MB")
    expect('not enough memory to convert "%s"' % big in log, "the converter's own message:\n" + log)


@case
def input_that_is_no_regular_file_is_refused(ctx):
    folder = os.path.join(ctx.dir, "a_folder.ply")
    os.makedirs(folder)
    fifo = os.path.join(ctx.dir, "a_fifo.ply")
    os.mkfifo(fifo)
    cases = [
        (folder, "it is a folder"),
        (fifo, "it is not a regular file"),
        (os.path.join(ctx.dir, "absent.ply"), "No such file or directory"),
    ]
    for src, reason in cases:
        out = os.path.join(ctx.dir, "out.ply")
        write_earlier(out)
        # A FIFO that is opened waits for a writer for ever: the timeout fails the case then.
        code, log = ctx.run(src, out, timeout=20)
        expect_refused(code, log, out, 'failed to open "%s": %s' % (src, reason), src)


def ply_vertex_count(path):
    with open(path, "rb") as f:
        header = f.read(4096).split(b"end_header\n")[0].decode("ascii")
    return int(header.split("element vertex ")[1].split("\n")[0])


@case
def undrawable_splats_are_left_out_saying_so(ctx):
    # Splats whose numbers the viewer cannot draw would come out of the quantising encoders drawable
    # (a NaN position as a chunk's corner, a scale beyond the renderer's limit as the largest the
    # code holds): every output leaves them out and says so, and a scene with none left is refused.
    # A too faint splat stays.
    grey = (0.5, 0.5, 0.5)
    good = L.wall((0, 0, -5), (1, 0, 0), (0, 1, 0), 1, 1, (0.9, 0.1, 0.1)) + [((0, 0, -5), grey, 0.1, 0.001)]
    bad = [((float("nan"), 0, -5), grey, 0.1, 0.9)] * 3 + [((0, 0, -5), grey, 1e30, 0.9)] * 2
    scene = os.path.join(ctx.dir, "mixed.ply")
    L.write_gaussian_ply(scene, good + bad)
    total = len(good) + len(bad)
    for ext in ("ply", "compressed.ply", "splat", "spz"):
        out = os.path.join(ctx.dir, "out." + ext)
        code, log = ctx.run(scene, out)
        expect(code == 0, ".%s: exit code %d, log:\n%s" % (ext, code, log))
        for count, reason in ((3, "have no finite position"),
                              (2, "have a scale that is not finite or beyond the renderer's limit")):
            line = '[WARNING] %d of %d splats %s, they are left out of "%s"\n' % (count, total, reason, out)
            expect(line in log, ".%s: %r missing from the log:\n%s" % (ext, line, log))
        expect(log.count("[WARNING]") == 2, ".%s: two warnings, log:\n%s" % (ext, log))
        # Read back: the drawable splats alone, none of them left out again.
        back = os.path.join(ctx.dir, "back_%s.ply" % ext.replace(".", "_"))
        code, log = ctx.run(out, back)
        expect(code == 0 and "[WARNING]" not in log, ".%s read back: exit code %d, log:\n%s" % (ext, code, log))
        expect(ply_vertex_count(back) == len(good), ".%s holds %d splats, not the %d usable ones"
               % (ext, ply_vertex_count(back), len(good)))

    nothing = os.path.join(ctx.dir, "nothing.ply")
    L.write_gaussian_ply(nothing, bad)
    out = os.path.join(ctx.dir, "nothing.splat")
    write_earlier(out)
    code, log = ctx.run(nothing, out)
    expect_refused(code, log, out, '"%s" holds no splat that can be drawn: nothing to write' % nothing,
                   "a scene of undrawable splats")


@case
def output_extensions_are_told_in_any_case(ctx):
    # "OUT.PLY" and "out.Spz" name the formats their lower-case spellings name, as the viewer
    # recognises "scene.SPLAT"; an extension of no format is still refused.
    for ext in ("ply", "compressed.ply", "splat", "spz"):
        lower = os.path.join(ctx.dir, "lower." + ext)
        upper = os.path.join(ctx.dir, "upper." + ext.upper())
        for out in (lower, upper):
            code, log = ctx.run(ctx.scene, out)
            expect(code == 0, "%s: exit code %d, log:\n%s" % (out, code, log))
        with open(lower, "rb") as a, open(upper, "rb") as b:
            expect(a.read() == b.read(), ".%s: %s differs from %s" % (ext, upper, lower))
    code, log = ctx.run(ctx.scene, os.path.join(ctx.dir, "scene.PNG"))
    expect(code != 0, "an output of no scene format was written, log:\n%s" % log)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--convert", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("case")
    args = parser.parse_args()
    try:
        CASES[args.case](Context(args, args.case))
    except Skip as reason:
        print("SKIP %s: %s" % (args.case, reason))
        return SKIP
    except Exception:
        print("FAIL %s" % args.case)
        traceback.print_exc(file=sys.stdout)
        return 1
    print("PASS %s" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
