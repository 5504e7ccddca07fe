#!/usr/bin/env python3
"""End-to-end tests of the real viewer while its scene loads. A read gate (gated_read.c, loaded
with LD_PRELOAD) holds the scene file's reads past the middle of its body until the test opens it,
so that the viewer is seen with exactly the first half of the scene read: its window is up, shows
the progress and the first half of the splats, moves on key presses, and Escape or closing the
window ends it at once with exit 0 while a read is still stuck; once the gate opens the whole
scene shows and the progress goes. A slow GPU (slow_gl.c, preloaded too) makes every buffer and
program the viewer makes once the gate is open take long, so that the viewer is seen while the
level of detail's tree goes to the GPU.

usage: load_e2e.py --exe BUILD/trivelmont --gate BUILD/.../libgated_read.so
                   --slow-gl BUILD/.../libslow_gl.so --work DIR CASE...
Run from the repository root. Uses the harness of viewer_e2e.py."""

import argparse
import ctypes
import json
import math
import os
import re
import sys
import time

import e2e_lib as L
import viewer_e2e as V
from e2e_lib import expect

CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


# The red wall in front of the start view (the origin looking down -z), its left half first in the
# file, then its right half: 4096 splats each, 16 blocks of 256 as the viewer reads them.
HALF_SPLATS = 4096
RECORD_BYTES = 62 * 4  # write_gaussian_ply's trained-scene layout


def half_wall(x0, x1, y, z):
    splats = []
    columns, rows = 64, HALF_SPLATS // 64
    for i in range(columns):
        for j in range(rows):
            px = x0 + (x1 - x0) * (i + 0.5) / columns
            py = y - 1.0 + 2.0 * (j + 0.5) / rows
            splats.append(((px, py, z), (0.9, 0.1, 0.1), 0.03, 0.95))
    return splats


def write_half_and_half_wall(ply, y=0.0, z=-5.0):
    """The wall, 3 wide and 2 high, centred at (0, y, z), facing +z."""
    L.write_gaussian_ply(ply, half_wall(-1.5, 0.0, y, z) + half_wall(0.0, 1.5, y, z))


def gated_read_env(library, ply, gate):
    """The environment that preloads the read gate (library) so that the reads of the wall's second
    half wait until the file gate exists."""
    body = 2 * HALF_SPLATS * RECORD_BYTES
    return {"LD_PRELOAD": library, "GATED_READ_FILE": ply,
            "GATED_READ_OFFSET": str(os.path.getsize(ply) - body // 2), "GATED_READ_OPEN": gate}


class Context(V.Context):
    def __init__(self, args, name):
        super().__init__(args, name)
        self.gate_library = os.path.abspath(args.gate)
        self.gate = os.path.join(self.dir, "gate_open")
        self.slow_gl_library = os.path.abspath(args.slow_gl)

    def start_gated(self, extra_args=(), slow_gl_ms=0):
        """The viewer on the half-and-half wall, its reads past the first half held until open_gate;
        from then on every buffer and program it makes takes slow_gl_ms longer."""
        ply = os.path.join(self.dir, "scene", "wall.ply")
        write_half_and_half_wall(ply)
        # A training camera at the origin looking down -z, so that the start is not framed on the half.
        position, rotation = L.CAMERAS[0]
        with open(os.path.join(self.dir, "scene", "cameras.json"), "w") as f:
            json.dump([{"id": 0, "img_name": "00000", "width": 1024, "height": 768, "position": list(position),
                        "rotation": rotation, "fx": 900.0, "fy": 900.0}], f)
        env = gated_read_env(self.gate_library, ply, self.gate)
        if slow_gl_ms:
            env.update({"LD_PRELOAD": env["LD_PRELOAD"] + " " + self.slow_gl_library,
                        "SLOW_GL_FROM": self.gate, "SLOW_GL_DELAY_MS": str(slow_gl_ms)})
        v = self.start(list(extra_args) + [ply], env_changes=env)
        return ply, v

    def open_gate(self):
        with open(self.gate, "w"):
            pass


def red_halves(img):
    """Red coverage of the window's left and right halves over the wall's rows, leaving out the middle
    where the splats of one half reach over into the other."""
    def red(x0, x1):
        hits = n = 0
        for y in range(img.h // 3, 2 * img.h // 3, 4):
            for x in range(x0, x1, 4):
                i = (y * img.w + x) * 3
                n += 1
                hits += L.is_red(img.data[i], img.data[i + 1], img.data[i + 2])
        return hits / max(1, n)
    return red(0, img.w // 2 - 64), red(img.w // 2 + 64, img.w)


def half_loaded_frame(v):
    """A settled frame of the first half of the wall, with the progress shown."""
    frame = v.stable_frame(loaded=False)
    left, right = red_halves(frame)
    expect(left > 0.3 and right < 0.01, "only the wall's first half is drawn (red %.2f left, %.2f right)"
           % (left, right))
    expect(L.load_progress_pixels(frame) > L.LOAD_PROGRESS_LIT, "the progress is shown while the scene loads")
    return frame


def close_window(display, window):
    """What a window manager sends when the window's close button is pressed: WM_DELETE_WINDOW."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    dpy = x11.XOpenDisplay(display.encode())
    expect(dpy, "cannot open display %s" % display)
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window)
    event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(dpy, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def expect_quick_exit(v, quit, what):
    start = time.time()
    quit()
    code = v.wait_exit(10)
    took = time.time() - start
    expect(code == 0, "%s during the load: exit code %d, log:\n%s" % (what, code, v.log()))
    expect(took < 3.0, "%s during the load took %.1f s to end the viewer" % (what, took))
    expect("Loaded" not in v.log(), "the scene was still loading:\n" + v.log())


@case
def a_slow_load_shows_its_progress_and_first_half_then_the_whole_scene(ctx):
    ply, v = ctx.start_gated(["-d"])
    v.wait_window()
    half_loaded_frame(v)
    log = v.log()
    expect(re.search(r"First frame with splats: [0-9]+ of 8192 after ", log), "the first splats drawn:\n" + log)
    expect("Loaded" not in log, "the load waits at the gate:\n" + log)
    ctx.open_gate()
    whole = v.stable_frame(previous=v.screenshot())
    left, right = red_halves(whole)
    expect(left > 0.3 and right > 0.3, "the whole wall once loaded (red %.2f left, %.2f right)" % (left, right))
    expect(L.load_progress_pixels(whole) < 20, "the progress goes when the scene is loaded")
    V.expect_in_log(v.log(), ["[DEBUG] Loaded 8192 splats from \"%s\"" % ply,
                              "[DEBUG] First frame with all 8192 splats after "])
    V.expect_escape_exits(v)


@case
def escape_during_a_stuck_load_ends_the_viewer_at_once(ctx):
    ply, v = ctx.start_gated()
    v.wait_window()
    first = half_loaded_frame(v)
    # The window answers while the load waits: w flies towards the wall, which grows.
    v.hold("w", 0.6)
    closer = v.stable_frame(previous=first, loaded=False)
    expect(sum(red_halves(closer)) > sum(red_halves(first)) + 0.05, "w moves the view during the load")
    expect_quick_exit(v, lambda: v.key("Escape"), "Escape")


@case
def closing_the_window_during_a_stuck_load_ends_the_viewer_at_once(ctx):
    ply, v = ctx.start_gated()
    v.wait_window()
    half_loaded_frame(v)
    expect_quick_exit(v, lambda: close_window(ctx.display.name, v.window), "closing the window")


@case
def escape_while_the_tree_goes_to_the_gpu_ends_the_viewer_at_once(ctx):
    # A budget below the wall's splats gives it a tree. Its setup makes about twenty buffers and
    # programs, 0.2 s each on this slow GPU: about 4 s, which a frame must not wait for.
    ply, v = ctx.start_gated(["-d", "--splat-budget", "1000"], slow_gl_ms=200)
    v.wait_window()
    half_loaded_frame(v)
    ctx.open_gate()
    v.wait_log("level of detail: the tree goes to the GPU")
    during = v.screenshot()
    left, right = red_halves(during)
    expect(left > 0.3 and right > 0.3, "the preview draws the whole wall while the tree goes to the GPU "
           "(red %.2f left, %.2f right)" % (left, right))
    expect(L.load_progress_pixels(during) > L.LOAD_PROGRESS_LIT, "the progress is shown meanwhile")
    expect_quick_exit(v, lambda: v.key("Escape"), "Escape")
    expect("merged Gaussians over" not in v.log(), "the tree's setup was still under way:\n" + v.log())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--gate", required=True)
    parser.add_argument("--slow-gl", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    args.headless = None
    return L.run_cases(CASES, args.cases, lambda name: Context(args, name))


if __name__ == "__main__":
    sys.exit(main())
