"""Helpers for driving the real viewer under a private Xvfb: small generated scenes, the
viewer process, X input through xdotool, window screenshots and image comparison.
Standard library only; needs Xvfb, xdotool and ImageMagick's import."""

import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zlib

SH_C0 = 0.28209479177387814


# ---------------------------------------------------------------- scene files

def write_gaussian_ply(path, splats):
    """splats: list of (position, rgb, scale, opacity); written with the trained-scene layout
    (x y z nx ny nz f_dc_0..2 f_rest_0..44 opacity scale_0..2 rot_0..3)."""
    names = ["x", "y", "z", "nx", "ny", "nz"] + ["f_dc_%d" % i for i in range(3)]
    names += ["f_rest_%d" % i for i in range(45)] + ["opacity"]
    names += ["scale_%d" % i for i in range(3)] + ["rot_%d" % i for i in range(4)]
    header = "ply\nformat binary_little_endian 1.0\nelement vertex %d\n" % len(splats)
    header += "".join("property float %s\n" % n for n in names) + "end_header\n"
    body = bytearray()
    for pos, rgb, scale, opacity in splats:
        dc = [(c - 0.5) / SH_C0 for c in rgb]
        logit = math.log(opacity / (1.0 - opacity))
        values = list(pos) + [0, 0, 0] + dc + [0.0] * 45 + [logit] + [math.log(scale)] * 3 + [1, 0, 0, 0]
        body += struct.pack("<%df" % len(values), *values)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(header.encode("ascii") + bytes(body))


def write_point_ply(path, points):
    """points: list of (position, (r, g, b) bytes) as x y z float, red green blue uchar."""
    header = "ply\nformat binary_little_endian 1.0\nelement vertex %d\n" % len(points)
    header += "property float x\nproperty float y\nproperty float z\n"
    header += "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n"
    body = bytearray()
    for pos, rgb in points:
        body += struct.pack("<fffBBB", pos[0], pos[1], pos[2], *rgb)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(header.encode("ascii") + bytes(body))


def wall(center, right, up, width, height, rgb, step=0.25):
    """A flat wall of overlapping splats."""
    splats = []
    nx, ny = int(width / step), int(height / step)
    for i in range(nx + 1):
        for j in range(ny + 1):
            u, v = -width / 2 + i * step, -height / 2 + j * step
            pos = [center[k] + u * right[k] + v * up[k] for k in range(3)]
            splats.append((pos, rgb, step * 0.6, 0.95))
    return splats


# Training cameras, as (position, rotation rows) in the file's convention: the rotation's
# columns are the camera's right, down and forward axes.
CAMERAS = [
    ((0.0, 0.0, 0.0), [[1, 0, 0], [0, -1, 0], [0, 0, -1]]),   # looks down -z at the red wall
    ((0.0, 0.0, 0.0), [[0, 0, 1], [0, -1, 0], [1, 0, 0]]),    # looks down +x at the green wall
    ((0.0, 3.0, 0.0), [[-1, 0, 0], [0, -1, 0], [0, 0, 1]]),   # looks down +z at the blue wall
]


def scene_splats():
    splats = []
    # Each wall has a white band on its left half so that mirror images differ too.
    # The red wall leaves a margin in camera 0's view, so that flying towards it grows it.
    splats += wall((0, 0, -5), (1, 0, 0), (0, 1, 0), 3, 2, (0.9, 0.1, 0.1))
    splats += wall((-0.75, 0.5, -4.9), (1, 0, 0), (0, 1, 0), 1, 0.5, (0.9, 0.9, 0.9))
    splats += wall((5, 0, 0), (0, 0, 1), (0, 1, 0), 6, 4, (0.1, 0.8, 0.1))
    splats += wall((4.9, -1.0, 1.5), (0, 0, 1), (0, 1, 0), 2, 1, (0.9, 0.9, 0.9))
    splats += wall((0, 0, 5), (-1, 0, 0), (0, 1, 0), 6, 4, (0.1, 0.2, 0.9))
    return splats


def scene_points():
    points = []
    for i in range(-30, 31):
        for j in range(-20, 21):
            points.append(((i * 0.1, j * 0.1, -4.0), (255, 255, 0)))
    return points


def rolled(rotation, degrees):
    """A camera rotation (rows) turned by degrees about the camera's own view axis."""
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    return [[row[0] * c + row[1] * s, -row[0] * s + row[1] * c, row[2]] for row in rotation]


def make_trained_layout(root, with_cameras=True, with_points=True, roll_degrees=0.0):
    """The layout a training run leaves: point_cloud/iteration_30000/point_cloud.ply two folders
    below cameras.json and input.ply, the cameras rolled by roll_degrees as a real run's are by a
    degree or two. Returns the PLY path."""
    import json
    ply = os.path.join(root, "point_cloud", "iteration_30000", "point_cloud.ply")
    write_gaussian_ply(ply, scene_splats())
    if with_cameras:
        cams = [{"id": i, "img_name": "%05d" % i, "width": 1024, "height": 768, "position": list(p),
                 "rotation": rolled(r, roll_degrees), "fx": 900.0, "fy": 900.0}
                for i, (p, r) in enumerate(CAMERAS)]
        with open(os.path.join(root, "cameras.json"), "w") as f:
            json.dump(cams, f)
    if with_points:
        write_point_ply(os.path.join(root, "input.ply"), scene_points())
    return ply


# The placement file the Return key writes: exactly this layout, four rows of four plain numbers.
FLOAT = r"-?[0-9.]+(?:e[-+][0-9]+)?"
ROW = r"\[(%s), (%s), (%s), (%s)\]" % (FLOAT, FLOAT, FLOAT, FLOAT)
PLACEMENT_FILE = re.compile(r'\A\{\n    "floorMat": \[%s, %s, %s, %s\]\n\}\Z' % (ROW, ROW, ROW, ROW))


# What the viewer logs under -d when it frames a scene that nothing places.
NUMBER = r"(-?[0-9.]+(?:e[-+]?[0-9]+)?)"
TRIPLE = r"%s %s %s" % (NUMBER, NUMBER, NUMBER)
FRAMED_LINE = re.compile(r"\[DEBUG\] Framed the scene: box %s to %s, camera at %s looking at %s with up %s, "
                         r"fly speed %s\n" % (TRIPLE, TRIPLE, TRIPLE, TRIPLE, TRIPLE, NUMBER))
FRAMED_VR_LINE = re.compile(r"\[DEBUG\] Framed the scene for VR: floor at %s, its x %s, y %s, z %s\n"
                            % (TRIPLE, TRIPLE, TRIPLE, TRIPLE))


def framed_pose(log):
    """The framed start the log reports: {"low", "high", "eye", "target", "up", "speed", "floor"} (floor:
    origin, x, y, z), or None when the viewer framed nothing."""
    m = FRAMED_LINE.search(log)
    if not m:
        return None
    v = [float(g) for g in m.groups()]
    pose = {"low": v[0:3], "high": v[3:6], "eye": v[6:9], "target": v[9:12], "up": v[12:15], "speed": v[15]}
    m = FRAMED_VR_LINE.search(log)
    if m:
        f = [float(g) for g in m.groups()]
        pose["floor"] = {"origin": f[0:3], "x": f[3:6], "y": f[6:9], "z": f[9:12]}
    return pose


# ---------------------------------------------------------------- images

def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = []
    pos = 0
    while len(parts) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(data[pos:end])
        pos = end
    pos += 1
    assert parts[0] == b"P6" and int(parts[3]) == 255, "unsupported PPM"
    w, h = int(parts[1]), int(parts[2])
    return Image(w, h, 3, data[pos:pos + w * h * 3])


def read_png(path):
    """8-bit grey, RGB or RGBA, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            w, h, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    channels = {0: 1, 2: 3, 6: 4, 4: 2}[color]
    assert depth == 8 and interlace == 0, "unsupported PNG"
    raw = zlib.decompress(idat)
    stride = w * channels
    out = bytearray(h * stride)
    prev = bytearray(stride)
    for y in range(h):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = prev[x]
            c = prev[x - channels] if x >= channels else 0
            if ftype == 1:
                line[x] = (line[x] + a) & 255
            elif ftype == 2:
                line[x] = (line[x] + b) & 255
            elif ftype == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 255
        out[y * stride:(y + 1) * stride] = line
        prev = line
    img = Image(w, h, channels, bytes(out))
    return img.rgb()


class Image:
    def __init__(self, w, h, channels, data):
        self.w, self.h, self.channels, self.data = w, h, channels, data

    def rgb(self):
        if self.channels == 3:
            return self
        out = bytearray(self.w * self.h * 3)
        for i in range(self.w * self.h):
            px = self.data[i * self.channels:(i + 1) * self.channels]
            if self.channels in (1, 2):
                out[i * 3:i * 3 + 3] = bytes([px[0]] * 3)
            else:
                out[i * 3:i * 3 + 3] = px[:3]
        return Image(self.w, self.h, 3, bytes(out))

    def flipped(self):
        stride = self.w * 3
        rows = [self.data[y * stride:(y + 1) * stride] for y in range(self.h)]
        return Image(self.w, self.h, 3, b"".join(reversed(rows)))

    def mean(self, x0=0, y0=0, x1=None, y1=None):
        """Mean (r, g, b) over a rectangle, top row 0."""
        x1 = self.w if x1 is None else x1
        y1 = self.h if y1 is None else y1
        sums = [0, 0, 0]
        for y in range(y0, y1):
            row = self.data[(y * self.w + x0) * 3:(y * self.w + x1) * 3]
            for k in range(3):
                sums[k] += sum(row[k::3])
        n = max(1, (x1 - x0) * (y1 - y0))
        return tuple(s / n for s in sums)

    def is_blank(self):
        """Nothing but a few pixels drawn (the frame-rate text alone counts as blank)."""
        lit = sum(1 for i in range(0, len(self.data), 3 * 97) if max(self.data[i:i + 3]) > 40)
        return lit < 0.01 * len(self.data) / (3 * 97)


# The two lines of load progress stand in rows 2 and 3 of a 40-row grid, below the frame rate; this
# many pixels of text there in the left half of the window are the progress.
LOAD_PROGRESS_LIT = 100


def load_progress_pixels(img):
    """Pixels of white text in the band of the load progress lines: white with the text's dark
    shadow below and right of it, which neither a white nor a coloured background has."""
    row = img.h / 40.0
    lit = 0
    for y in range(int(2 * row), int(4 * row)):
        for x in range(0, img.w // 2, 2):
            i = (y * img.w + x) * 3
            j = ((y + 2) * img.w + x + 2) * 3
            lit += min(img.data[i:i + 3]) > 200 and max(img.data[j:j + 3]) < 60
    return lit


def difference(a, b, threshold=48, x0=0, y0=0, x1=None, y1=None, step=3):
    """(mean absolute channel difference, fraction of pixels differing by more than threshold in
    some channel) over a rectangle, looking at every step-th pixel of every step-th row; the
    images must have the same size."""
    assert (a.w, a.h) == (b.w, b.h), "sizes differ: %dx%d and %dx%d" % (a.w, a.h, b.w, b.h)
    x1 = a.w if x1 is None else x1
    y1 = a.h if y1 is None else y1
    total, differing, n = 0, 0, 0
    for y in range(y0, y1, step):
        start, end = (y * a.w + x0) * 3, (y * a.w + x1) * 3
        ra, rb = a.data[start:end], b.data[start:end]
        for i in range(0, end - start, 3 * step):
            n += 1
            d0 = abs(ra[i] - rb[i])
            d1 = abs(ra[i + 1] - rb[i + 1])
            d2 = abs(ra[i + 2] - rb[i + 2])
            total += d0 + d1 + d2
            if d0 > threshold or d1 > threshold or d2 > threshold:
                differing += 1
    n = max(1, n)
    return total / (3.0 * n), differing / float(n)


# ---------------------------------------------------------------- display and viewer

class Display:
    """A private Xvfb, so that parallel tests do not share keyboard focus. -noreset: the server
    would otherwise reset each time its last client leaves (xdotool, import), and a viewer
    connecting during that reset finds no display."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.name = ":" + number.decode().strip()

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        env["MESA_GL_VERSION_OVERRIDE"] = "4.6COMPAT"
        env["MESA_GLSL_VERSION_OVERRIDE"] = "460"
        return env

    def close(self):
        self.proc.terminate()
        self.proc.wait()


# What the entry point logs when the window got no usable GL context: seen rarely when many GL
# clients start at once on a loaded machine, SDL then fails to reach the X server and falls back
# to its offscreen driver.
GL_CONTEXT_FAILURES = ("[ERROR] Error: ", "[ERROR] Could not create the window: no display",
                       "[ERROR] Could not create the OpenGL context")


def gl_context_failed(log):
    return any(failure in log for failure in GL_CONTEXT_FAILURES)


class Viewer:
    def __init__(self, exe, args, display, cwd, log_path, env_changes=None):
        self.display = display
        self.env_changes = env_changes or {}
        self.log_path = log_path
        self.command, self.cwd = [exe] + args, cwd
        self.launch()
        self.window = None
        self.shot_dir = tempfile.mkdtemp(prefix="shots", dir=os.path.dirname(log_path))
        self.shots = 0

    def launch(self):
        self.log_file = open(self.log_path, "wb")
        # A shell that starts ctest in the background leaves SIGINT ignored in its children, and SDL
        # keeps an ignored SIGINT ignored; give the viewer the default, as a terminal would.
        env = self.display.env()
        for name, value in self.env_changes.items():  # None removes the variable
            env.pop(name, None)
            if value is not None:
                env[name] = value
        self.proc = subprocess.Popen(self.command, cwd=self.cwd, env=env, stdout=self.log_file,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))

    def run_tool(self, args, check=True):
        return subprocess.run(args, env=self.display.env(), check=check, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE).stdout.decode()

    def log(self):
        self.log_file.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_log(self, text, timeout=20.0):
        """Waits until the log holds text (the scene loads while the window runs); returns the log."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            log = self.log()
            if text in log:
                return log
            self.assert_running()
            time.sleep(0.05)
        raise AssertionError("%r not logged within %.0f s:\n%s" % (text, timeout, self.log()))

    def wait_window(self, timeout=20.0):
        deadline = time.time() + timeout
        retried = False
        while time.time() < deadline:
            if self.proc.poll() is not None and not retried and gl_context_failed(self.log()):
                # Seen rarely when many GL clients start at once on a loaded machine: no GL
                # context for the window. That is the environment, not the viewer; try once more.
                print("note: no GL context on the first start, starting again:\n" + self.log())
                self.log_file.close()
                self.launch()
                retried = True
            if self.proc.poll() is not None:
                raise AssertionError("viewer exited with %d before its window showed:\n%s"
                                     % (self.proc.returncode, self.log()))
            ids = self.run_tool(["xdotool", "search", "--onlyvisible", "--name", "^trivelmont$"],
                                check=False).split()
            if ids:
                self.window = ids[0]
                # No window manager: keyboard focus follows the pointer, so park it on the window.
                self.run_tool(["xdotool", "mousemove", "--window", self.window, "512", "384"])
                self.run_tool(["xdotool", "windowfocus", self.window], check=False)
                return
            time.sleep(0.1)
        raise AssertionError("no viewer window after %.0f s:\n%s" % (timeout, self.log()))

    def screenshot(self):
        self.shots += 1
        path = os.path.join(self.shot_dir, "shot%03d.ppm" % self.shots)
        self.run_tool(["import", "-window", self.window, "-depth", "8", "ppm:" + path])
        return read_ppm(path)

    def stable_frame(self, previous=None, timeout=15.0, settle=0.25, min_change=0.01, loaded=True):
        """Waits for a drawn frame that stays the same between two looks and (loaded) shows no load
        progress: the scene loads while the window runs, and a slow frame of a part of it would look
        settled. With previous given, for one that also differs from it in at least min_change of the
        pixels. Returns the image."""
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            self.assert_running()
            img = self.screenshot()
            if loaded and load_progress_pixels(img) > LOAD_PROGRESS_LIT:
                last = None
                time.sleep(settle)
                continue
            if not img.is_blank() and last is not None and difference(img, last, threshold=24)[1] < 0.002:
                if previous is None or difference(img, previous, step=2)[1] >= min_change:
                    return img
            last = img
            time.sleep(settle)
        raise AssertionError("no settled frame%s within %.0f s" % (" that changed" if previous else "", timeout))

    def key(self, *keys):
        self.run_tool(["xdotool", "key", "--delay", "60"] + list(keys))

    def hold(self, key, seconds):
        self.run_tool(["xdotool", "keydown", key])
        time.sleep(seconds)
        self.run_tool(["xdotool", "keyup", key])

    def assert_running(self):
        if self.proc.poll() is not None:
            raise AssertionError("viewer exited with %d:\n%s" % (self.proc.returncode, self.log()))

    def quit_with_escape(self, timeout=10.0):
        self.key("Escape")
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise AssertionError("viewer did not exit after Escape:\n" + self.log())

    def wait_exit(self, timeout=30.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise AssertionError("viewer did not exit:\n" + self.log())

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log_file.close()


def fresh_dir(base, name):
    path = os.path.join(base, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def coverage(img, test, step=4):
    """Fraction of sampled pixels whose (r, g, b) passes test."""
    hits, n = 0, 0
    d = img.data
    for y in range(0, img.h, step):
        base = y * img.w * 3
        for x in range(0, img.w, step):
            i = base + x * 3
            n += 1
            if test(d[i], d[i + 1], d[i + 2]):
                hits += 1
    return hits / float(max(1, n))


def is_red(r, g, b):
    return r > 150 and g < 100 and b < 100


def is_green(r, g, b):
    return g > 130 and r < 100 and b < 100


def is_blue(r, g, b):
    return b > 150 and r < 100 and g < 130


def is_yellow(r, g, b):
    return r > 100 and g > 100 and b < 80


# ---------------------------------------------------------------- running cases

# The exit code of a run whose cases all skipped; the cmake files register it as SKIP_RETURN_CODE.
SKIPPED = 77


class Skip(Exception):
    """Raised by a case that cannot run here (its data is absent), saying why."""


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def real_data(relative):
    """A file of the shared real training-run data (TRIVELMONT_TESTDATA, else ../shared/testdata beside
    the repository), or Skip when it is absent."""
    base = os.environ.get("TRIVELMONT_TESTDATA") or os.path.join(os.getcwd(), "..", "shared", "testdata")
    path = os.path.join(base, relative)
    if not os.path.isfile(path):
        raise Skip("real training-run data is absent (%s)" % path)
    return os.path.abspath(path)


def real_capture_alone(work_dir):
    """The shared real capture as scenes are shared, its PLY alone in a folder of its own (a link to the
    data, not a copy), or Skip without the data."""
    ply = os.path.join(work_dir, "alone", "playbot.ply")
    os.makedirs(os.path.dirname(ply))
    os.symlink(real_data("medium_playbot/playbot_lod0.ply"), ply)
    return ply


def run_cases(cases, names, make_context):
    """Runs the named cases (all of them, in name order, when names is empty), each with a fresh
    context from make_context(name) that is closed afterwards; prints PASS, FAIL or SKIP per case and
    the totals. Returns the exit status: 0 when no case failed and one passed, SKIPPED when all skipped."""
    passed, failed, skipped = 0, 0, 0
    for name in names or sorted(cases):
        ctx = make_context(name)
        start = time.time()
        try:
            cases[name](ctx)
            passed += 1
            print("PASS %s (%.1f s)" % (name, time.time() - start))
        except Skip as reason:
            skipped += 1
            print("SKIP %s: %s" % (name, reason))
        except Exception:
            failed += 1
            print("FAIL %s (%.1f s)" % (name, time.time() - start))
            traceback.print_exc(file=sys.stdout)
        finally:
            ctx.close()
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    if failed:
        return 1
    return SKIPPED if skipped and not passed else 0
