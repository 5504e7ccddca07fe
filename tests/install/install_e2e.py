#!/usr/bin/env python3
"""The installed viewer runs from any folder: installs the build into a fresh prefix, then starts the
installed trivelmont from a folder that has no asset folders, on the demo scene, and compares its first
frame with the installed render_headless run from the same folder.

usage: install_e2e.py --cmake CMAKE --build BUILD_DIR --work DIR (run from the repository root)"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e_lib as L  # noqa: E402
from e2e_lib import expect  # noqa: E402


class Context:
    def __init__(self, args, name):
        self.cmake, self.build = args.cmake, os.path.abspath(args.build)
        self.repo = os.getcwd()
        self.dir = L.fresh_dir(os.path.abspath(args.work), name)
        self.display = L.Display()
        self.viewers = []

    def close(self):
        for v in self.viewers:
            v.close()
        self.display.close()


def installed_viewer_runs_from_an_unrelated_folder(ctx):
    prefix = os.path.join(ctx.dir, "prefix")
    subprocess.run([ctx.cmake, "--install", ctx.build, "--prefix", prefix], check=True,
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    data = os.path.realpath(os.path.join(prefix, "share", "trivelmont"))
    for path in ("bin/trivelmont", "bin/render_headless", "share/trivelmont/shader/splat_vert.glsl",
                 "share/trivelmont/texture/carpet.png", "share/trivelmont/font/JetBrainsMono-Medium.json"):
        expect(os.path.isfile(os.path.join(prefix, path)), "the install lacks " + path)
    if os.path.isfile(os.path.join(ctx.repo, "tools", "convert", "CMakeLists.txt")):
        expect(os.path.isfile(os.path.join(prefix, "bin", "trivelmont-convert")), "the install lacks the converter")
        expect(not os.path.exists(os.path.join(prefix, "bin", "convert")), "bin/convert would hide ImageMagick's")
        # Its usage names it by its installed name, asked for or after a wrong call.
        converter = os.path.join(prefix, "bin", "trivelmont-convert")
        helped = subprocess.run([converter, "--help"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wrong = subprocess.run([converter], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for what, text, code, want in (("--help", helped.stdout, helped.returncode, 0),
                                       ("no arguments", wrong.stderr, wrong.returncode, 2)):
            expect(code == want and text.decode().startswith("usage: trivelmont-convert [--spz-version"),
                   "trivelmont-convert %s: exit %d, %r" % (what, code, text.decode()[:80]))

    # A folder with the scene and nothing else; started through PATH, as a user would.
    elsewhere = os.path.join(ctx.dir, "elsewhere")
    os.makedirs(elsewhere)
    os.symlink(os.path.join(ctx.repo, "demo"), os.path.join(elsewhere, "scene"))
    ply = os.path.join("scene", "point_cloud", "iteration_30000", "point_cloud.ply")
    os.environ["PATH"] = os.path.join(prefix, "bin") + os.pathsep + os.environ["PATH"]

    v = L.Viewer("trivelmont", ["-d", ply], ctx.display, elsewhere, os.path.join(ctx.dir, "viewer.log"))
    ctx.viewers.append(v)
    v.wait_window()
    first = v.stable_frame()
    for folder in ("shader", "texture", "font"):
        line = "[DEBUG] Asset folder %s/ found in %s\n" % (folder, data)
        expect(line in v.log(), "missing %r in the log:\n%s" % (line, v.log()))

    out = os.path.join(ctx.dir, "headless.png")
    subprocess.run(["render_headless", "--viewer", "--out", out, ply], cwd=elsewhere, env=ctx.display.env(),
                   check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    mean, fraction = L.difference(first, L.read_png(out), threshold=8, step=1)
    expect(mean < 0.5 and fraction < 0.001,
           "first frame vs installed render_headless: mean %.3f, %.4f of pixels differ" % (mean, fraction))
    expect(v.quit_with_escape() == 0, "exit code after Escape")


CASES = {"installed_viewer_runs_from_an_unrelated_folder": installed_viewer_runs_from_an_unrelated_folder}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    return L.run_cases(CASES, args.cases, lambda name: Context(args, name))


if __name__ == "__main__":
    sys.exit(main())
