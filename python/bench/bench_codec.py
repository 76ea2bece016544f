#!/usr/bin/python3
"""Loading and saving a 24-megapixel JPEG and PNG from Python, pixcodec beside
Pillow in the same run, and four threads doing four pictures beside one
thread doing them one after another. Prints each time (best of the runs) and
the ratios; ratios are what to compare between machines.

    PYTHONPATH=build/python python/bench/bench_codec.py [--runs N]
"""

import argparse
import os
import tempfile
import threading
import time

import numpy as np
from PIL import Image

import pixcodec

WIDTH, HEIGHT = 6000, 4000


def photograph():
    """A 24-megapixel picture with a photograph's content: scikit-image's
    coffee cup enlarged, with a little sensor noise."""
    try:
        from skimage import data
        small = Image.fromarray(data.coffee())
    except ImportError:
        y, x = np.mgrid[0:400, 0:600]
        small = Image.fromarray(np.stack([x % 256, y % 256, (x + y) % 256], axis=2).astype(np.uint8))
    big = np.asarray(small.resize((WIDTH, HEIGHT), Image.BICUBIC), np.int16)
    noise = np.random.default_rng(1).integers(-3, 4, big.shape, dtype=np.int16)
    return np.clip(big + noise, 0, 255).astype(np.uint8)


def best(runs, call):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def on_threads(count, call):
    threads = [threading.Thread(target=call) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    runs = parser.parse_args().runs
    picture = photograph()
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        jpg, png = os.path.join(folder, "in.jpg"), os.path.join(folder, "in.png")
        pixcodec.save(picture, jpg, quality=90)
        pixcodec.save(picture, png)
        ours_out, theirs_out = os.path.join(folder, "ours"), os.path.join(folder, "theirs")
        cases = [
            ("load JPEG", lambda: pixcodec.load(jpg), lambda: np.asarray(Image.open(jpg).convert("RGB"))),
            ("load PNG", lambda: pixcodec.load(png), lambda: np.asarray(Image.open(png).convert("RGB"))),
            ("save JPEG q90", lambda: pixcodec.save(picture, ours_out + ".jpg", quality=90),
             lambda: Image.fromarray(picture).save(theirs_out + ".jpg", quality=90)),
            ("save PNG", lambda: pixcodec.save(picture, ours_out + ".png"),
             lambda: Image.fromarray(picture).save(theirs_out + ".png")),
        ]
        for name, ours, theirs in cases:
            a, b = best(runs, ours), best(runs, theirs)
            rows.append((name, "Pillow", a, b))
        # The PNG writer may share a picture's work out to every processor.
        pixcodec.set_write_threads(0)
        rows.append(("save PNG, every processor", "Pillow", best(runs, cases[3][1]), rows[3][3]))
        pixcodec.set_write_threads(1)
        for ext in ("jpg", "png"):
            mine, peer = os.path.getsize(ours_out + "." + ext), os.path.getsize(theirs_out + "." + ext)
            print(f"{ext} file size: pixcodec {mine / 1e6:.1f} MB, Pillow {peer / 1e6:.1f} MB")

        # Four pictures: four threads at once, or one after another.
        load = lambda: pixcodec.load(jpg)  # noqa: E731
        four_threads = best(runs, lambda: on_threads(4, load))
        one_by_one = best(runs, lambda: [load() for _ in range(4)])
        rows.append(("4 JPEG loads, 4 threads", "one thread", four_threads, one_by_one))
        save = lambda: pixcodec.encode(picture, "jpg", quality=90)  # noqa: E731
        rows.append(("4 JPEG saves, 4 threads", "one thread", best(runs, lambda: on_threads(4, save)),
                     best(runs, lambda: [save() for _ in range(4)])))

    print(f"{WIDTH} × {HEIGHT} pixels, best of {runs} runs, {os.cpu_count()} processors")
    print(f"{'':28}{'ours s':>10}{'peer s':>10}  ratio (ours ÷ peer)")
    for name, peer, ours, theirs in rows:
        print(f"{name:28}{ours:10.3f}{theirs:10.3f}  {ours / theirs:.2f} beside {peer}")


if __name__ == "__main__":
    main()
