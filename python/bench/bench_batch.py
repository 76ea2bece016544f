#!/usr/bin/python3
"""500 pictures converted on one machine: python3 -m pixcodec.batch on a
local Dask cluster beside pixconvert -j with as many workers, in the same run,
each the whole command from start to end (the cluster's start included).

    PYTHONPATH=build/python python/bench/bench_batch.py [--pictures N] [--to EXT] [-j N] [--runs N]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

import pixcodec

HERE = os.path.dirname(os.path.abspath(__file__))


def picture(i):
    """An 800 × 600 picture with smooth parts, edges and some noise."""
    rng = np.random.default_rng(i)
    y, x = np.mgrid[0:600, 0:800]
    p = np.stack([(x + 3 * i) % 256, (y + 5 * i) % 256, ((x // 16 + y // 16) % 2) * 180 + 40], axis=2)
    return np.clip(p + rng.integers(-6, 7, p.shape), 0, 255).astype(np.uint8)


def timed(command, out):
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    start = time.perf_counter()
    subprocess.run(command, check=True, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pictures", type=int, default=500)
    parser.add_argument("--to", default="png")
    parser.add_argument("-j", dest="workers", type=int, default=os.cpu_count())
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--pixconvert", default=os.path.join(HERE, "..", "..", "build", "bin", "pixconvert"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        source, out = os.path.join(folder, "in"), os.path.join(folder, "out")
        os.mkdir(source)
        for i in range(args.pictures):
            pixcodec.save(picture(i), os.path.join(source, f"p{i:04}.jpg"), quality=90)
        ours = [sys.executable, "-m", "pixcodec.batch", "-j", str(args.workers), "-o", out, "--to", args.to, source]
        peer = [args.pixconvert, "-j", str(args.workers), "-o", out, "--to", args.to, source]
        mine, theirs = [], []
        for _ in range(args.runs):  # alternating, so both meet the same load
            mine.append(timed(ours, out))
            theirs.append(timed(peer, out))
    a, b = min(mine), min(theirs)
    print(f"{args.pictures} pictures 800 × 600 JPEG to {args.to}, {args.workers} workers, best of {args.runs}")
    print(f"pixcodec.batch (local Dask cluster) {a:.2f} s, pixconvert -j {b:.2f} s, ratio {a / b:.2f}")


if __name__ == "__main__":
    main()
