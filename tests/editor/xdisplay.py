"""What the editor's X tests share: a private Xvfb server and finding a colour on a screenshot."""
import os
import subprocess
import time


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


def first_pixel_of(shot, colour):
    """The first pixel of that colour in reading order, or None."""
    for y in range(shot.height):
        for x in range(shot.width):
            if shot.getpixel((x, y)) == colour:
                return x, y
    return None
