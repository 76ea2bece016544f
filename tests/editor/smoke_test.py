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

from xdisplay import (H, LEFT, RIGHT, W, editor_env, find_picture, keep_shots, missing_tool, screenshot, search_window,
                      start_xvfb, stop, triangle_fault, two_halves)


def fail(message):
    print("smoke test: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    if len(sys.argv) != 2:
        fail("usage: smoke_test.py TRIMOSAIC")
    program = sys.argv[1]
    tool = missing_tool(("Xvfb", "xdotool", "import"))
    if tool:
        fail(tool + " is missing (setup/packages.txt lists it)")
    work = tempfile.mkdtemp(prefix="trimosaic-smoke-")
    server = editor = None
    try:
        path = os.path.join(work, "pic.bmp")
        two_halves().save(path)

        server, display = start_xvfb(fail)
        env = editor_env(display, work)
        editor = subprocess.Popen([program, path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if search_window(env, "pic.bmp - Trimosaic").returncode != 0:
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

        fault = triangle_fault(after, ox, oy)
        if fault:
            fail(fault)
        inside = after.getpixel((ox + 150, oy + 77))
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
            stop(process)
        # SMOKE_SHOTS=DIR keeps the screenshots for a look.
        keep_shots("SMOKE_SHOTS", [os.path.join(work, name) for name in ("before.png", "after.png")])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
