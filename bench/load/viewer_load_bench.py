#!/usr/bin/env python3
"""The real viewer on generated scenes of SH degree 0 (make_scene gaussians FILE N 0): how soon its
window is up, how soon it draws its first splats (the coarse view of the scene's first part) and
all of them, how long the whole load takes, and its peak memory (VmHWM of the process; on llvmpipe
the GPU copy is in it too) against the file, the GPU copy the viewer reports and the target
    peak <= file + GPU copy + 1 GB.
One scene at a time; each is written under --dir (default /tmp), and removed afterwards. A scene is
skipped, saying so, when the machine's available memory (MemAvailable) is below what it needs.

usage (from the repository root, with a display):
    scripts/with-display python3 bench/load/viewer_load_bench.py [--build build] [--dir /tmp]
        [--viewer-args "--splat-budget 0"] [N ...]
default N: 10000000 50000000 100000000."""

import argparse
import os
import re
import signal
import subprocess
import sys
import time

GB = 1e9
# GPU bytes a splat of degree 0 takes at most with today's records, for the memory check before a run.
BYTES_PER_SPLAT = 140


def available_bytes():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def status_bytes(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def window_visible():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^trivelmont$"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.split()
    return bool(out)


def run_viewer(exe, ply, log_path, timeout, extra_args):
    """Starts the viewer, follows its log; returns the times (seconds from the start) and the peak."""
    env = dict(os.environ)
    env.setdefault("MESA_GL_VERSION_OVERRIDE", "4.6COMPAT")
    env.setdefault("MESA_GLSL_VERSION_OVERRIDE", "460")
    with open(log_path, "wb") as log:
        start = time.time()
        proc = subprocess.Popen([exe, "-d"] + extra_args + [ply], stdout=log, stderr=subprocess.STDOUT, env=env,
                                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        times = {}
        patterns = {"first splats": "First frame with splats", "all splats": "First frame with all",
                    "loaded": "[DEBUG] Loaded "}
        while time.time() - start < timeout and proc.poll() is None and "all splats" not in times:
            now = time.time() - start
            if "window" not in times and window_visible():
                times["window"] = now
            with open(log_path, "rb") as f:
                text = f.read().decode(errors="replace")
            for name, pattern in patterns.items():
                if name not in times and pattern in text:
                    times[name] = now
            time.sleep(0.02)
        peak = status_bytes(proc.pid, "VmHWM:")
        if proc.poll() is None:
            proc.send_signal(signal.SIGINT)
            try:
                proc.wait(60)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    with open(log_path, "rb") as f:
        text = f.read().decode(errors="replace")
    return times, peak, proc.returncode, text


def measure(args, count):
    need = count * BYTES_PER_SPLAT + 2 * GB
    if available_bytes() < need:
        print("%11d splats: skipped, %.1f GB available, about %.1f GB needed"
              % (count, available_bytes() / GB, need / GB))
        return
    ply = os.path.join(args.dir, "trivelmont_viewer_load_%d_%d.ply" % (os.getpid(), count))
    log_path = ply[:-4] + ".log"
    try:
        subprocess.run([os.path.join(args.build, "tools", "scenegen", "make_scene"), "gaussians", ply, str(count),
                        "0"], check=True)
        file_bytes = os.path.getsize(ply)
        if args.cold:
            # Drops the file from the page cache, so that it is read from the disk.
            with open(ply, "rb") as f:
                os.posix_fadvise(f.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
        times, peak, code, log = run_viewer(os.path.join(args.build, "trivelmont"), ply, log_path, args.timeout,
                                            args.viewer_args.split())
    finally:
        for path in (ply,):
            if os.path.exists(path):
                os.remove(path)
    loaded = re.search(r"Loaded [0-9]+ splats from .* in ([0-9.]+) s \(([0-9.]+) GB of GPU buffers\)", log)
    first = re.search(r"First frame with splats: ([0-9]+) of", log)
    if not loaded or "all splats" not in times:
        print("%11d splats: the viewer did not load and draw the scene (exit %s); log in %s:\n%s"
              % (count, code, log_path, log[-2000:]))
        return
    os.remove(log_path)
    gpu = float(loaded.group(2)) * GB
    target = file_bytes + gpu + GB
    print("%11d splats: file %.2f GB; window after %.2f s, first %s splats drawn after %.2f s, load %.2f s "
          "(%.0f ns a splat), all splats drawn after %.2f s; peak %.2f GB = %.3f x the GPU copy of %.2f GB "
          "(target <= %.2f GB: %s); exit %d"
          % (count, file_bytes / GB, times.get("window", float("nan")), first.group(1) if first else "?",
             times.get("first splats", float("nan")), float(loaded.group(1)), float(loaded.group(1)) * 1e9 / count,
             times["all splats"], peak / GB, peak / gpu, gpu / GB, target / GB, "met" if peak <= target else "missed",
             code))
    tree = re.search(r"hierarchy of [0-9]+ splats: topology ([0-9.]+) s \(the links ([0-9.]+) s\), merge ([0-9.]+) s",
                     log)
    setup = re.search(r"level of detail on the GPU: the walk's buffers and programs ([0-9.]+) s, the merged Gaussians "
                      r"([0-9.]+) s, the cut's splat programs ([0-9.]+) s", log)
    if tree and setup:
        print("%11s   tree: order and links %s s (the links %s s), merge %s s; to the GPU %.2f s over frames"
              % ("", tree.group(1), tree.group(2), tree.group(3), sum(float(setup.group(k)) for k in (1, 2, 3))))
    for line in log.splitlines():
        if "[WARNING]" in line:
            print("%11s   %s" % ("", line))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--dir", default="/tmp")
    parser.add_argument("--timeout", type=float, default=900)
    parser.add_argument("--cold", action="store_true", help="drop each file from the page cache first")
    parser.add_argument("--viewer-args", default="", help="options for the viewer, e.g. --splat-budget=0")
    parser.add_argument("counts", nargs="*", type=int)
    args = parser.parse_args()
    for count in args.counts or [10000000, 50000000, 100000000]:
        measure(args, count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
