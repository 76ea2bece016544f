"""What the editor's X tests share: a private Xvfb server, the two-coloured test picture, the editor's
environment, screenshots, and finding the picture and its first triangle on a screenshot."""
import os
import shutil
import subprocess
import time

from PIL import Image

LEFT = (220, 40, 30)
RIGHT = (30, 60, 220)
W, H = 300, 200


def start_xvfb(fail):
    """Starts Xvfb on a free display; returns the server and its display name, or calls fail."""
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    deadline = time.time() + 20
    while not number.endswith(b"\n") and time.time() < deadline:
        chunk = os.read(read_fd, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_fd)
    if not number.strip():
        server.kill()
        fail("Xvfb did not start")
    return server, ":" + number.decode().strip()


def missing_tool(tools):
    """The first of tools that is not on the path, or None."""
    for tool in tools:
        if not shutil.which(tool):
            return tool
    return None


def editor_env(display, work, **more):
    """The editor's environment: Qt on that X display, settings and runtime files under work."""
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=work, XDG_RUNTIME_DIR=work, **more)
    # libxkbcommon-x11 hands strndup a counted, unterminated name, which a
    # sanitizer build's strict string checks take for an overflow.
    asan = [o for o in env.get("ASAN_OPTIONS", "").split(":") if o and not o.startswith("strict_string_checks")]
    env["ASAN_OPTIONS"] = ":".join(asan)
    return env


def two_halves():
    """The test picture: its left half LEFT, its right half RIGHT."""
    picture = Image.new("RGB", (W, H), LEFT)
    picture.paste(RIGHT, (W // 2, 0, W, H))
    return picture


def search_window(env, name, timeout=30):
    """xdotool's search for the visible window titled exactly name, waiting up to timeout seconds."""
    return subprocess.run(["timeout", str(timeout), "xdotool", "search", "--sync", "--onlyvisible", "--name",
                           "^" + name + "$"], env=env, capture_output=True, text=True)


def screenshot(env, path):
    """The whole screen, written to path."""
    subprocess.run(["import", "-window", "root", path], env=env, check=True)
    return Image.open(path).convert("RGB")


def first_pixel_of(shot, colour):
    """The first pixel of that colour in reading order, or None."""
    for y in range(shot.height):
        for x in range(shot.width):
            if shot.getpixel((x, y)) == colour:
                return x, y
    return None


def find_picture(shot):
    """Top-left corner of the picture: the first pixel of its left colour."""
    return first_pixel_of(shot, LEFT)


def triangle_fault(shot, ox, oy, around=((-10, 0), (10, 0), (0, 10), (0, -10))):
    """Why the triangle (20, 20), (280, 20), (150, 190) of the picture at (ox, oy) is not one flat mix of the two
    halves at its middle and the points around it; None when it is."""
    inside = shot.getpixel((ox + 150, oy + 77))
    if inside in (LEFT, RIGHT) or not all(min(a, b) <= c <= max(a, b) for a, b, c in zip(LEFT, RIGHT, inside)):
        return "inside the triangle the screen shows %s, not a mix of the two halves" % (inside,)
    if any(shot.getpixel((ox + 150 + dx, oy + 77 + dy)) != inside for dx, dy in around):
        return "the triangle is not flat"
    return None


def stop(process):
    """Ends a process that still runs: asked first, then killed."""
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()


def keep_shots(variable, paths):
    """Copies the screenshots that exist into the folder the environment variable names, when it names one."""
    keep = os.environ.get(variable)
    if keep:
        os.makedirs(keep, exist_ok=True)
        for path in paths:
            if os.path.exists(path):
                shutil.copy(path, keep)
