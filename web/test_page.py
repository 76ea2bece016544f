#!/usr/bin/python3
"""The page in headless Chromium: its mosaics against trimosaic --render's.

usage: test_page.py --trimosaic PATH --build-dir DIR
Builds the page into DIR, serves it and drives it through Selenium. Exits 77
(skipped) only when Chromium cannot be started.
"""
import argparse
import base64
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import serve  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.common.exceptions import WebDriverException  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.actions.action_builder import ActionBuilder  # noqa: E402
from selenium.webdriver.common.actions.mouse_button import MouseButton  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

SKIP = 77
CLICKS = [(5, 5), (150, 3), (80, 110), (12, 100), (120, 60), (40, 30), (100, 20)]


def chromium_options(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("PIX_CHROMIUM") or shutil.which("chromium") or "chromium"
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--window-size=1000,800", f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    for f in flags:
        options.add_argument(f)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return options


def start_chromium(profile):
    driver = os.environ.get("PIX_CHROMEDRIVER") or shutil.which("chromedriver")
    if not driver:
        raise WebDriverException("chromedriver not found")
    return webdriver.Chrome(service=Service(executable_path=driver), options=chromium_options(profile))


def fixture(path, size=(160, 120), fmt=None):
    """A picture with edges and gradients, so that every triangle differs."""
    w, h = size
    img = Image.new("RGB", size)
    px = img.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = ((x * 255) // (w - 1), (y * 255) // (h - 1), ((x * y) // 7) % 256)
    d = ImageDraw.Draw(img)
    d.ellipse((30, 20, 100, 90), fill=(240, 200, 30))
    d.rectangle((110, 70, 150, 110), fill=(20, 60, 200))
    img.save(path, fmt) if fmt is None else img.save(path, fmt, quality=90)
    return path


class Page:
    def __init__(self, driver, url):
        self.d = driver
        self.d.get(url)
        WebDriverWait(self.d, 30).until(lambda d: d.execute_script("return document.body.dataset.ready === '1'"))

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def open(self, path):
        name = os.path.basename(path)
        self.d.find_element(By.ID, "file").send_keys(path)
        WebDriverWait(self.d, 30).until(
            lambda d: d.find_element(By.ID, "message").text in (name, f"파일을 열 수 없음: {name}"))

    def canvas(self):
        """The mosaic canvas as RGB bytes."""
        url = self.js("return document.getElementById('mosaic').toDataURL('image/png')")
        img = Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1])))
        return img.convert("RGB")

    def screen_at(self, x, y):
        """The viewport pixel whose event lands on picture pixel (x, y) at 1:1."""
        r = self.js("const r = document.getElementById('mosaic').getBoundingClientRect(); return [r.left, r.top];")
        return int(-(-(r[0] + x) // 1)), int(-(-(r[1] + y) // 1))

    def click(self, x, y, button=MouseButton.LEFT):
        sx, sy = self.screen_at(x, y)
        a = ActionBuilder(self.d)
        a.pointer_action.move_to_location(sx, sy)
        a.pointer_action.pointer_down(button)
        a.pointer_action.pointer_up(button)
        a.perform()

    def ctrl_drag(self, frm, to):
        a = ActionBuilder(self.d)
        a.key_action.key_down(Keys.CONTROL)
        a.pointer_action.move_to_location(*self.screen_at(*frm))
        a.pointer_action.pointer_down(MouseButton.LEFT)
        a.pointer_action.move_to_location(*self.screen_at((frm[0] + to[0]) // 2, (frm[1] + to[1]) // 2))
        a.pointer_action.move_to_location(*self.screen_at(*to))
        a.pointer_action.pointer_up(MouseButton.LEFT)
        a.key_action.key_up(Keys.CONTROL)
        a.perform()

    def keys(self, *chord):
        ActionChains(self.d).key_down(Keys.CONTROL).send_keys(chord[-1]).key_up(Keys.CONTROL).perform()

    def counts(self):
        return self.d.find_element(By.ID, "counts").text

    def saved_svg(self):
        return self.d.execute_async_script("""
            const done = arguments[0];
            const make = URL.createObjectURL;
            URL.createObjectURL = (blob) => { URL.createObjectURL = make; blob.text().then(done); return make(blob); };
            document.getElementById('save-svg').click();""")

    def wait_placed(self):
        WebDriverWait(self.d, 60).until(lambda d: not d.find_element(By.ID, "auto").get_property("disabled"))


class Checker:
    def __init__(self, trimosaic, work):
        self.trimosaic = trimosaic
        self.work = work
        self.failures = []

    def render(self, picture, out, *args, points=None):
        cmd = [self.trimosaic, "--render", os.path.join(self.work, out)]
        if points is not None:
            pts = os.path.join(self.work, out + ".txt")
            with open(pts, "w") as f:
                f.writelines(f"{x} {y}\n" for x, y in points)
            cmd += ["--points", pts]
        subprocess.run(cmd + list(args) + [picture], check=True, stdout=subprocess.DEVNULL)
        path = os.path.join(self.work, out)
        if out.endswith(".svg"):
            with open(path, encoding="utf-8") as f:
                return f.read()
        return Image.open(path).convert("RGB")

    def check(self, what, ok, detail=""):
        print(("ok   " if ok else "FAIL ") + what + (f": {detail}" if detail and not ok else ""))
        if not ok:
            self.failures.append(what)

    def same_image(self, what, got, want):
        self.check(what, got.size == want.size and got.tobytes() == want.tobytes(),
                   f"{got.size} against {want.size}, {diff_count(got, want)} pixels differ")


def diff_count(a, b):
    if a.size != b.size:
        return "all"
    return sum(1 for p, q in zip(a.getdata(), b.getdata()) if p != q)


def run(page, c, work):
    png = fixture(os.path.join(work, "picture.png"))
    page.open(png)
    before = page.canvas()
    c.same_image("the opened picture is the picture as loaded", before, c.render(png, "empty.bmp", points=[]))

    for x, y in CLICKS:
        page.click(x, y)
    c.check("seven clicks make seven points", page.counts().startswith("점 7개"), page.counts())
    c.same_image("seven clicks give the mosaic of --replay", page.canvas(),
                 c.render(png, "seven.bmp", "--replay", points=CLICKS))

    page.keys("z")
    six = c.render(png, "six.bmp", "--replay", points=CLICKS[:6])
    c.same_image("Ctrl+Z gives the six-click mosaic", page.canvas(), six)
    c.check("the saved SVG is the command line's", page.saved_svg() == c.render(png, "six.svg", points=CLICKS[:6]))
    page.keys("y")
    page.keys("z")
    c.same_image("Ctrl+Y and Ctrl+Z again", page.canvas(), six)

    # A right-click near a point takes it away; one far from all does nothing.
    page.click(CLICKS[5][0] + 2, CLICKS[5][1] - 3, MouseButton.RIGHT)
    page.click(60, 80, MouseButton.RIGHT)
    c.check("a right-click removes the point it is near", page.counts().startswith("점 5개"), page.counts())
    page.keys("z")
    c.same_image("undoing the removal", page.canvas(), six)

    # A Ctrl+drag moves the point, and the whole drag is one step.
    page.ctrl_drag(CLICKS[4], (126, 70))
    dragged = page.canvas()
    c.check("Ctrl+drag keeps the count and changes the mosaic",
            page.counts().startswith("점 6개") and dragged.tobytes() != six.tobytes(), page.counts())
    page.keys("z")
    c.same_image("one Ctrl+Z takes the whole drag back", page.canvas(), six)
    page.keys("y")
    c.same_image("Ctrl+Y makes the drag again", page.canvas(), dragged)

    page.js("document.getElementById('clear-all').click()")
    c.same_image("clear all puts the picture back", page.canvas(), before)

    # Automatic placement in the worker.
    page.js("document.getElementById('auto-count').value = '200'; document.getElementById('auto-seed').value = '1';"
            "document.getElementById('auto').click();")
    c.check("the placement button is off while it runs", page.d.find_element(By.ID, "auto").get_property("disabled"))
    page.wait_placed()
    placed = page.canvas()
    c.same_image("200 points placed with seed 1 equal --auto 200 --seed 1", placed,
                 c.render(png, "auto.bmp", "--auto", "200", "--seed", "1"))
    c.check("the placement shows its count", page.counts().startswith("점 200개"), page.counts())

    # With points there, the placement asks first: 취소 places nothing.
    counts = page.counts()
    page.js("document.getElementById('auto-count').value = '5000'; document.getElementById('auto').click();"
            "document.getElementById('auto-replace-cancel').click();")
    c.check("취소 in the question places nothing",
            page.js("return document.getElementById('placing').hidden") and page.counts() == counts, page.counts())

    # A cancel ends the placement before any answer can come: nothing changes.
    page.d.execute_async_script("""const done = arguments[0];
        document.getElementById('auto').click();
        document.getElementById('auto-replace-yes').click();
        const cancel = () => {
          if (document.getElementById('placing').hidden) { setTimeout(cancel, 0); return; }
          document.getElementById('auto-cancel').click();
          done();
        };
        cancel();""")
    time.sleep(1.5)
    c.check("a cancelled placement leaves the points", page.counts() == counts, page.counts())
    c.same_image("a cancelled placement leaves the mosaic", page.canvas(), placed)
    c.check("the placement button is back after cancel",
            not page.d.find_element(By.ID, "auto").get_property("disabled"))

    # 아니요 keeps the points there and adds the placed ones that are new.
    page.js("document.getElementById('auto-count').value = '30'; document.getElementById('auto-seed').value = '2';"
            "document.getElementById('auto').click(); document.getElementById('auto-replace-no').click();")
    WebDriverWait(page.d, 10).until(lambda d: d.find_element(By.ID, "auto").get_property("disabled"))
    page.wait_placed()
    kept = int(page.counts().split("점 ")[1].split("개")[0])
    c.check("keeping adds the new placed points to the old", 200 < kept <= 230, page.counts())
    page.keys("z")
    c.same_image("one Ctrl+Z takes the placement back", page.canvas(), placed)

    # A dropped text file is refused and changes nothing.
    page.js("""const dt = new DataTransfer();
        dt.items.add(new File(['not a picture'], 'note.txt', {type: 'text/plain'}));
        document.getElementById('view').dispatchEvent(
            new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));""")
    WebDriverWait(page.d, 10).until(lambda d: "error" in d.find_element(By.ID, "message").get_attribute("class"))
    c.check("a dropped text file names itself in the error",
            page.d.find_element(By.ID, "message").text == "파일을 열 수 없음: note.txt",
            page.d.find_element(By.ID, "message").text)
    c.same_image("a dropped text file changes nothing", page.canvas(), placed)
    c.check("a dropped text file leaves the points", page.counts() == counts, page.counts())

    # A JPEG: the browser's decoder against ours, within two levels.
    jpg = fixture(os.path.join(work, "picture.jpg"), (150, 100), "JPEG")
    page.open(jpg)
    c.check("a new picture starts without points", page.counts().startswith("점 0개"), page.counts())
    got, want = page.canvas(), c.render(jpg, "jpeg.bmp", points=[])
    worst = max((abs(p - q) for a, b in zip(got.getdata(), want.getdata()) for p, q in zip(a, b)), default=0)
    c.check("a JPEG's pixels are within 2 levels of ours", got.size == want.size and worst <= 2,
            f"{got.size} against {want.size}, worst {worst}")

    origin = page.js("return location.origin")
    foreign = page.js("return performance.getEntriesByType('resource').map(e => e.name)"
                      ".filter(n => !n.startsWith(location.origin + '/'))")
    c.check(f"no request but the page's own files ({origin})", not foreign, foreign)
    errors = [e["message"] for e in page.d.get_log("browser") if e["level"] == "SEVERE"]
    c.check("no console error", not errors, errors)


def marks_at_high_zoom(page, c, work):
    """점 표시 at the highest zoom of a picture too large for a canvas of its zoomed size (35 200 pixels wide):
    the marker shows, and the overlay is no larger than the view."""
    path = os.path.join(work, "large.png")
    Image.new("RGB", (1100, 900), (90, 90, 90)).save(path)
    page.open(path)
    page.js("document.getElementById('show-points').click()")
    r = page.js("const r = document.getElementById('mosaic').getBoundingClientRect(); return [r.left, r.top];")
    a = ActionBuilder(page.d)
    a.pointer_action.move_to_location(int(r[0]) + 8, int(r[1]) + 8)
    a.pointer_action.click()
    a.perform()
    for _ in range(len("1/32 ... 32") * 3):
        page.js("document.getElementById('view').dispatchEvent(new WheelEvent('wheel', "
                "{deltaY: -1, ctrlKey: true, bubbles: true, cancelable: true}))")
    page.js("document.getElementById('view').scrollTo(0, 0)")
    time.sleep(0.3)
    c.check("the highest zoom is reached", page.d.find_element(By.ID, "zoom").text == "3200%",
            page.d.find_element(By.ID, "zoom").text)
    size = page.js("const o = document.getElementById('overlay'), v = document.getElementById('view');"
                   "return [o.width, o.height, v.clientWidth, v.clientHeight];")
    c.check("the overlay is no larger than the view", size[0] <= size[2] and size[1] <= size[3], size)
    shot = Image.open(io.BytesIO(base64.b64decode(page.d.get_screenshot_as_base64()))).convert("RGB")
    c.check("the point's marker shows at 3200%", (255, 32, 32) in set(shot.getdata()))
    page.js("document.getElementById('show-points').click()")


# The page's engine, kept where a test can reach it: trimosaic.js declares
# the factory, and the wrapper it gets hands out every engine it makes.
KEEP_ENGINE = """
let factory;
Object.defineProperty(window, 'TrimosaicEngine', {
  configurable: true,
  get() { return factory && ((...a) => factory(...a).then((m) => { window.engineForTest = m; return m; })); },
  set(f) { factory = f; },
});"""


def engine_past_2gb(driver, url, c, work):
    """With the engine's memory filled past 2 GB (blocks of 64 kB, untouched, so that nothing below is left for
    a picture's bytes), its addresses leave JavaScript's signed range: a picture still opens and takes clicks."""
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": KEEP_ENGINE})
    page = Page(driver, url)
    top = page.js("""const e = window.engineForTest;
        let p = 0;
        for (let i = 0; i < 40000 && p < 2 ** 31; i++) {
          const q = e._malloc(65536) >>> 0;
          if (!q) break;
          p = q;
        }
        return p;""")
    c.check("the engine's memory reaches past 2 GB", top >= 2 ** 31, top)
    png = os.path.join(work, "picture.png")
    page.open(png)
    c.check("a picture opens past 2 GB", page.d.find_element(By.ID, "message").text == "picture.png",
            page.d.find_element(By.ID, "message").text)
    for x, y in CLICKS:
        page.click(x, y)
    c.same_image("clicks past 2 GB give the mosaic of --replay", page.canvas(),
                 c.render(png, "seven.bmp", "--replay", points=CLICKS))
    errors = [e["message"] for e in page.d.get_log("browser") if e["level"] == "SEVERE"]
    c.check("no console error past 2 GB", not errors, errors)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--trimosaic", required=True)
    parser.add_argument("--build-dir", required=True)
    args = parser.parse_args()

    env = dict(os.environ, PIX_WEB_BUILD_DIR=args.build_dir)
    subprocess.run([os.path.join(HERE, "build")], check=True, env=env, stdout=subprocess.DEVNULL)
    site = os.path.join(args.build_dir, "site")

    with tempfile.TemporaryDirectory(prefix="trimosaic-web-") as work:
        profile = os.path.join(work, "profile")
        try:
            driver = start_chromium(profile)
        except WebDriverException as e:
            print(f"SKIPPED: Chromium cannot start: {e.msg or e}".strip())
            return SKIP
        server = serve.start(site)
        try:
            url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
            page = Page(driver, url)
            checker = Checker(args.trimosaic, work)
            run(page, checker, work)
            marks_at_high_zoom(page, checker, work)
            engine_past_2gb(driver, url, checker, work)
        finally:
            driver.quit()
            server.shutdown()
    if checker.failures:
        print(f"{len(checker.failures)} failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
