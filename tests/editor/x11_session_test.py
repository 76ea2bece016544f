#!/usr/bin/python3
"""Runs the real editor under a virtual X server with a window manager and
drives it with xdotool as a user would: a double-click, Ctrl+S after a
command-line open, the save prompt from the title bar's close button with
취소 and 아니요, 종료 with 예 through the save dialog, a second picture that is
asked about again, and a failed save that keeps the window.
SESSION_SHOTS=DIR keeps the screenshots."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image

from xdisplay import (editor_env, find_picture, keep_shots, missing_tool, screenshot, search_window, start_xvfb, stop,
                      triangle_fault, two_halves)


class Failure(Exception):
    pass


def fail(message):
    raise Failure(message)


class Session:
    def __init__(self, program, work, env):
        self.program, self.work, self.env = program, work, env
        self.editor = None
        self.shots = []

    def run(self, *args, check=True):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, check=check)

    def start(self, *args):
        self.editor = subprocess.Popen([self.program, *args], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE)

    def window(self, name, timeout=30):
        """The id of the visible window whose title is name."""
        found = search_window(self.env, name, timeout)
        if found.returncode != 0:
            fail("no window titled \"%s\" appeared; windows: %s" % (name, self.titles()))
        return found.stdout.split()[0]

    def gone(self, name, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if name not in self.titles():
                return True
            time.sleep(0.2)
        return False

    def titles(self):
        ids = self.run("xdotool", "search", "--onlyvisible", "--name", ".", check=False).stdout.split()
        names = []
        for i in ids:
            r = self.run("xdotool", "getwindowname", i, check=False)
            if r.returncode == 0 and r.stdout.strip():
                names.append(r.stdout.strip())
        return names

    def key(self, *keys):
        self.run("xdotool", "key", "--delay", "80", *keys)
        time.sleep(0.6)

    def type(self, text):
        self.run("xdotool", "type", "--delay", "40", text)
        time.sleep(0.3)

    def click(self, x, y, repeat=1):
        self.run("xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(repeat), "--delay", "60", "1")
        time.sleep(0.5)

    def shot(self, name):
        time.sleep(0.5)
        path = os.path.join(self.work, name + ".png")
        shot = screenshot(self.env, path)
        self.shots.append(path)
        return shot

    def geometry(self, wid):
        """The client area on the screen, as the X server has it."""
        out = self.run("xwininfo", "-id", wid).stdout
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
                int(values["Height"]))

    def close_button(self, wid):
        """The middle of the close button at the right end of the window manager's title bar."""
        x, y, w, h = self.geometry(wid)
        extents = self.run("xprop", "-id", wid, "_NET_FRAME_EXTENTS").stdout
        if "=" not in extents:
            fail("the window manager put no frame around the window: " + extents.strip())
        left, right, top, bottom = (int(v) for v in extents.split("=", 1)[1].split(","))
        return x + w + right - top // 2 - 1, y - top // 2

    def close_by_title_bar(self, wid):
        bx, by = self.close_button(wid)
        self.click(bx, by)

    def exit_code(self, timeout=10):
        try:
            return self.editor.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        stop(self.editor)


def mosaic_shows(shot, ox, oy):
    """Inside the triangle (20, 20), (280, 20), (150, 190) a flat mix of the two halves."""
    return triangle_fault(shot, ox, oy, around=((-10, 0), (10, 0), (0, 10))) is None


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    if len(sys.argv) != 2:
        print("usage: x11_session_test.py TRIMOSAIC", file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    tool = missing_tool(("Xvfb", "xdotool", "import", "openbox", "xprop", "xwininfo"))
    if tool:
        print("session test: %s is missing (setup/packages.txt lists it)" % tool, file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="trimosaic-session-")
    server = wm = None
    session = None
    try:
        picture = two_halves()
        pic = os.path.join(work, "pic.bmp")
        picture.save(pic)
        second = os.path.join(work, "second.bmp")
        picture.transpose(Image.FLIP_LEFT_RIGHT).save(second)
        pic_bytes = read(pic)

        server, display = start_xvfb(fail)
        env = editor_env(display, work, HOME=work)
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        session = Session(program, work, env)

        # 1. A double-click, then two clicks: the first triangle shows.
        session.start(pic)
        main_window = session.window("pic.bmp - Trimosaic")
        time.sleep(1.0)
        before = session.shot("01-opened")
        origin = find_picture(before)
        if not origin:
            fail("the picture is not on the screen")
        ox, oy = origin
        session.click(ox + 20, oy + 20, repeat=2)
        session.click(ox + 280, oy + 20)
        session.click(ox + 150, oy + 190)
        shown = False
        for _ in range(6):
            shown = mosaic_shows(session.shot("02-double-click-then-two-clicks"), ox, oy)
            if shown:
                break
            session.shots.pop()
        if not shown:
            fail("after a double-click and two clicks no triangle shows: the double-click added two points")

        # 2. Ctrl+S after a command-line open: the save dialog, the picture untouched.
        session.key("ctrl+s")
        dialog = session.window("다른 이름으로 저장")
        session.shot("03-save-dialog")
        session.key("Escape")
        if not session.gone("다른 이름으로 저장"):
            fail("the save dialog did not close")
        if read(pic) != pic_bytes:
            fail("Ctrl+S changed the picture")

        # 3. Confirmed in the dialog: the proposed name is written, the caption follows.
        session.key("ctrl+s")
        session.window("다른 이름으로 저장")
        session.key("Return")
        session.window("pic-mosaic.bmp - Trimosaic")
        target = os.path.join(work, "pic-mosaic.bmp")
        if not os.path.exists(target):
            fail("the confirmed save wrote nothing at " + target)
        if read(pic) != pic_bytes:
            fail("saving changed the picture")
        target_bytes = read(target)

        # 4. One more point, then the title bar's close button: 취소 keeps the window.
        session.click(ox + 60, oy + 60)
        session.close_by_title_bar(main_window)
        session.window("Trimosaic")
        session.shot("04-close-asks")
        session.key("Escape")
        if not session.gone("Trimosaic"):
            fail("취소 did not close the question")
        if "*pic-mosaic.bmp - Trimosaic" not in session.titles() or session.editor.poll() is not None:
            fail("취소 did not keep the window")

        # 5. The close button again, 아니요: the program ends and nothing is written.
        session.close_by_title_bar(main_window)
        session.window("Trimosaic")
        session.key("alt+n")
        code = session.exit_code()
        if code != 0:
            fail("after 아니요 the program did not end normally: %s" % code)
        if read(target) != target_bytes or read(pic) != pic_bytes:
            fail("아니요 wrote a file")

        # 6. A second picture after a save asks for a name again; the first target stays.
        session.start(pic)
        main_window = session.window("pic.bmp - Trimosaic")
        time.sleep(1.0)
        origin = find_picture(session.shot("05-started-again"))
        if not origin:
            fail("the picture is not on the screen")
        ox, oy = origin
        for x, y in ((20, 20), (280, 20), (150, 190)):
            session.click(ox + x, oy + y)
        session.key("ctrl+s")
        session.window("다른 이름으로 저장")
        session.key("ctrl+a")
        session.type("first.bmp")
        session.key("Return")
        session.window("first.bmp - Trimosaic")
        first = os.path.join(work, "first.bmp")
        first_bytes = read(first)
        session.key("ctrl+o")
        session.window("열기")
        session.key("ctrl+a")
        session.type(second)
        session.key("Return")
        # The first Enter may only take the completion the list offered.
        if not session.gone("열기", timeout=2):
            session.key("Return")
        main_window = session.window("second.bmp - Trimosaic")
        for x, y in ((20, 20), (280, 20), (150, 190)):
            session.click(ox + x, oy + y)
        session.key("ctrl+s")
        session.window("다른 이름으로 저장")
        session.shot("06-second-picture-asks-again")
        session.key("Escape")
        session.gone("다른 이름으로 저장")
        if read(first) != first_bytes:
            fail("Ctrl+S after the second picture touched the first target")

        # 7. 종료 (Alt+F, X) with 예: no target, so the save dialog; a name no
        # format takes fails, and the window stays.
        session.key("alt+f")
        session.key("x")
        session.window("Trimosaic")
        session.shot("07-exit-asks")
        session.key("alt+y")
        session.window("다른 이름으로 저장")
        session.key("ctrl+a")
        session.type("mosaic.xyz")
        session.key("Return")
        session.window("Trimosaic")
        session.shot("08-save-failed")
        session.key("Return")
        time.sleep(0.5)
        if session.editor.poll() is not None or "*second.bmp - Trimosaic" not in session.titles():
            fail("a failed save did not keep the window")

        # 8. 종료 again, 예, a good name: the mosaic is written and the program ends.
        session.key("alt+f")
        session.key("x")
        session.window("Trimosaic")
        session.key("alt+y")
        session.window("다른 이름으로 저장")
        session.key("ctrl+a")
        session.type("last.bmp")
        session.key("Return")
        code = session.exit_code()
        if code != 0:
            fail("after 예 and a save the program did not end normally: %s" % code)
        saved = Image.open(os.path.join(work, "last.bmp")).convert("RGB")
        if not mosaic_shows(saved, 0, 0):
            fail("the mosaic saved on 종료 does not hold the triangle")
        if read(first) != first_bytes or read(pic) != pic_bytes:
            fail("종료 with 예 touched another file")
        print("session test: every flow behaved; %d screenshots" % len(session.shots))
        return 0
    except Failure as failure:
        print("session test: " + str(failure), file=sys.stderr)
        if session and session.editor and session.editor.poll() is not None:
            print(session.editor.stderr.read().decode(errors="replace"), file=sys.stderr)
        return 1
    finally:
        if session:
            session.stop()
        for process in (wm, server):
            stop(process)
        if session:
            keep_shots("SESSION_SHOTS", session.shots)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
