#!/usr/bin/python3
"""Starts the real editor under a virtual X server, clicks three points with
xdotool, takes a screenshot and checks the colours inside the triangle and
outside the picture."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image

from xdisplay import first_pixel_of, start_xvfb

LEFT = (220, 40, 30)
RIGHT = (30, 60, 220)
W, H = 300, 200


def fail(message):
    print("smoke test: " + message, file=sys.stderr)
    sys.exit(1)


def screenshot(env, path):
    subprocess.run(["import", "-window", "root", path], env=env, check=True)
    return Image.open(path).convert("RGB")


def find_picture(shot):
    """Top-left corner of the picture: the first pixel of its left colour."""
    return first_pixel_of(shot, LEFT)


def main():
    if len(sys.argv) != 2:
        fail("usage: smoke_test.py TRIMOSAIC")
    program = sys.argv[1]
    for tool in ("Xvfb", "xdotool", "import"):
        if not shutil.which(tool):
            fail(tool + " is missing (setup/packages.txt lists it)")
    work = tempfile.mkdtemp(prefix="trimosaic-smoke-")
    server = editor = None
    try:
        picture = Image.new("RGB", (W, H), LEFT)
        picture.paste(RIGHT, (W // 2, 0, W, H))
        path = os.path.join(work, "pic.bmp")
        picture.save(path)

        server, display = start_xvfb(fail)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=work,
                   XDG_RUNTIME_DIR=work)
        # libxkbcommon-x11 hands strndup a counted, unterminated name, which a
        # sanitizer build's strict string checks take for an overflow.
        asan = [o for o in env.get("ASAN_OPTIONS", "").split(":") if o and not o.startswith("strict_string_checks")]
        env["ASAN_OPTIONS"] = ":".join(asan)
        editor = subprocess.Popen([program, path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        found = subprocess.run(["timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                                "^pic.bmp - Trimosaic$"], env=env, capture_output=True, text=True)
        if found.returncode != 0:
            fail("no window titled \"pic.bmp - Trimosaic\" appeared")
        time.sleep(1.0)

        before = screenshot(env, os.path.join(work, "before.png"))
        origin = find_picture(before)
        if not origin:
            fail("the picture is not on the screen")
        ox, oy = origin
        if before.getpixel((ox + W - 1, oy + H - 1)) != RIGHT or before.getpixel((ox + W // 2 - 1, oy + H - 1)) != LEFT:
            fail("the picture does not show one screen pixel per image pixel")

        for x, y in ((20, 20), (280, 20), (150, 190)):
            subprocess.run(["xdotool", "mousemove", str(ox + x), str(oy + y), "click", "1"], env=env, check=True)
            time.sleep(0.3)
        time.sleep(0.7)
        after = screenshot(env, os.path.join(work, "after.png"))

        inside = after.getpixel((ox + 150, oy + 77))
        if inside in (LEFT, RIGHT) or not all(min(a, b) <= c <= max(a, b) for a, b, c in zip(LEFT, RIGHT, inside)):
            fail("inside the triangle the screen shows %s, not a mix of the two halves" % (inside,))
        for dx, dy in ((-10, 0), (10, 0), (0, 10), (0, -10)):
            if after.getpixel((ox + 150 + dx, oy + 77 + dy)) != inside:
                fail("the triangle is not flat")
        if after.getpixel((ox + 5, oy + 195)) != LEFT:
            fail("outside the triangle the picture changed")
        background = after.getpixel((ox + W + 40, oy + H // 2))
        if background != (255, 255, 255):
            fail("outside the picture the screen shows %s, not the window background" % (background,))
        if editor.poll() is not None:
            fail("the editor ended: " + editor.stderr.read().decode(errors="replace"))
        print("smoke test: triangle %s, background %s" % (inside, background))
    finally:
        for process in (editor, server):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        # SMOKE_SHOTS=DIR keeps the screenshots for a look.
        keep = os.environ.get("SMOKE_SHOTS")
        if keep:
            os.makedirs(keep, exist_ok=True)
            for name in ("before.png", "after.png"):
                if os.path.exists(os.path.join(work, name)):
                    shutil.copy(os.path.join(work, name), keep)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
