#!/usr/bin/python3
"""The engine in Chromium (WebAssembly, one thread) beside the native one.

usage: PYTHONPATH=build/python bench_page.py [--build-dir build/web]
Times a click on a 4000 x 3000 picture holding 10^3 and 10^4 points (the
point model of the page against the desktop's, through the Python module),
and the automatic placement of 2000 points on it (the page's single thread
against the native build on one thread and on all). Both sides make the same
picture and points from the same formulas, and the placed points are
compared.
"""
import argparse
import os
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import serve  # noqa: E402
import test_page  # noqa: E402
import trimosaic  # noqa: E402

W, H = 4000, 3000
CLICKS = 200

# The picture and the point streams, written once for numpy and once for the page.
JS = r"""
const W = %d, H = %d, CLICKS = %d;
function picture() {
  const rgba = new Uint8Array(W * H * 4);
  for (let y = 0, i = 0; y < H; y++)
    for (let x = 0; x < W; x++, i += 4) {
      const noise = (Math.imul(x, 73856093) ^ Math.imul(y, 19349663)) >>> 27;
      rgba[i] = Math.floor(x * 255 / (W - 1));
      rgba[i + 1] = Math.floor(y * 255 / (H - 1));
      rgba[i + 2] = (((x * x + y * y) >> 10) + noise) & 255;
      rgba[i + 3] = 255;
    }
  return rgba;
}
function stream(seed) {
  let s = seed >>> 0;
  return (n) => { s = (Math.imul(s, 1664525) + 1013904223) >>> 0; return s %% n; };
}
function pointSet(n) {
  const next = stream(n), pts = [0, 0, W - 1, 0, 0, H - 1, W - 1, H - 1];
  while (pts.length < 2 * n) pts.push(next(W), next(H));
  return new Int32Array(pts);
}
""" % (W, H, CLICKS)


def picture():
    y, x = np.mgrid[0:H, 0:W].astype(np.int64)
    noise = (((x * 73856093) & 0xFFFFFFFF) ^ ((y * 19349663) & 0xFFFFFFFF)) >> 27
    return np.dstack([(x * 255) // (W - 1), (y * 255) // (H - 1), (((x * x + y * y) >> 10) + noise) & 255]).astype(
        np.uint8)


def stream(seed):
    s = seed & 0xFFFFFFFF

    def next_(n):
        nonlocal s
        s = (s * 1664525 + 1013904223) & 0xFFFFFFFF
        return s % n
    return next_


def point_set(n):
    nxt = stream(n)
    pts = [(0, 0), (W - 1, 0), (0, H - 1), (W - 1, H - 1)]
    while len(pts) < n:
        pts.append((nxt(W), nxt(H)))
    return np.array(pts, dtype=np.int32)


def native_click(pic, n):
    model = trimosaic.Model(pic)
    model.set_points(point_set(n))
    nxt = stream(99)
    spent = 0.0
    for _ in range(CLICKS):
        x, y = nxt(W), nxt(H)
        t = time.perf_counter()
        model.add(x, y)
        spent += time.perf_counter() - t
        model.undo()
    again = stream(99)
    t = time.perf_counter()
    for _ in range(CLICKS):
        model.add(again(W), again(H))
        model.undo()
    return spent / CLICKS * 1000, (time.perf_counter() - t) / CLICKS * 1000


def page_bench(driver):
    script = JS + r"""
    const done = arguments[arguments.length - 1];
    TrimosaicEngine().then((M) => {
      const out = {};
      const rgba = picture();
      const ptr = M._malloc(rgba.length);
      M.HEAPU8.set(rgba, ptr);
      const model = new M.Mosaic();
      model.setPicture(W, H, ptr);
      for (const n of [1000, 10000]) {
        const pts = pointSet(n);
        const p = M._malloc(pts.byteLength);
        M.HEAPU8.set(new Uint8Array(pts.buffer), p);
        model.setPoints(p, n);
        M._free(p);
        const next = stream(99);
        let spent = 0;
        for (let i = 0; i < CLICKS; i++) {
          const x = next(W), y = next(H);
          const t = performance.now();
          model.addPoint(x, y);
          spent += performance.now() - t;
          model.undo();
        }
        out['click' + n] = spent / CLICKS;
        const again = stream(99), t0 = performance.now();
        for (let i = 0; i < CLICKS; i++) {
          model.addPoint(again(W), again(H));
          model.undo();
        }
        out['pair' + n] = (performance.now() - t0) / CLICKS;
      }
      const t = performance.now();
      const placed = M.autoPlace(W, H, ptr, 2000, 1, null);
      out.auto = performance.now() - t;
      out.placed = Array.from(placed);
      M._free(ptr);
      model.delete();
      done(out);
    });"""
    driver.set_script_timeout(600)
    return driver.execute_async_script(script)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default=os.path.join(HERE, "..", "build", "web"))
    args = parser.parse_args()
    site = os.path.join(args.build_dir, "site")
    pic = picture()
    with tempfile.TemporaryDirectory(prefix="trimosaic-web-bench-") as work:
        driver = test_page.start_chromium(os.path.join(work, "profile"))
        server = serve.start(site)
        try:
            test_page.Page(driver, f"http://127.0.0.1:{server.server_address[1]}/index.html")
            page = page_bench(driver)
        finally:
            driver.quit()
            server.shutdown()
    print(f"picture {W} x {H}, {CLICKS} clicks each (each click timed alone, then undone; and click with undo timed together)")
    for n in (1000, 10000):
        native, native_pair = native_click(pic, n)
        web, web_pair = page["click%d" % n], page["pair%d" % n]
        print(f"click at {n:>5} points: page {web:7.3f} ms, desktop model {native:7.3f} ms, ratio {web / native:5.2f}; "
              f"click and undo: page {web_pair:7.3f} ms, desktop {native_pair:7.3f} ms, ratio {web_pair / native_pair:5.2f}")
    t = time.perf_counter()
    one = trimosaic.auto_place(pic, 2000, seed=1, threads=1)
    native1 = (time.perf_counter() - t) * 1000
    t = time.perf_counter()
    every = trimosaic.auto_place(pic, 2000, seed=1, threads=0)
    native_all = (time.perf_counter() - t) * 1000
    same = np.array_equal(np.array(page["placed"], dtype=np.int32).reshape(-1, 2), one) and np.array_equal(one, every)
    print(f"auto 2000 points: page (1 thread) {page['auto']:8.0f} ms, native 1 thread {native1:8.0f} ms "
          f"(ratio {page['auto'] / native1:5.2f}), native {os.cpu_count()} threads {native_all:8.0f} ms "
          f"(ratio {page['auto'] / native_all:5.2f}); same points: {same}")


if __name__ == "__main__":
    main()
