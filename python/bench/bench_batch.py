#!/usr/bin/python3
"""500 pictures converted on one machine: python3 -m pixcodec.batch on a
local Dask cluster beside pixconvert -j with as many workers, in the same run,
each the whole command from start to end (the cluster's start included).
Rounds alternate the two, and which goes first, at every worker count, so
that both meet the same load; each count gives the median of its rounds'
ratios and their spread.

    PYTHONPATH=build/python python/bench/bench_batch.py [--pictures N] [--to EXT] [-j N...] [--rounds N]
"""

import argparse
import os
import shutil
import statistics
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


def load():
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pictures", type=int, default=500)
    parser.add_argument("--to", default="png")
    parser.add_argument("-j", dest="workers", type=int, nargs="+", default=[4, 8, os.cpu_count()])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--pixconvert", default=os.path.join(HERE, "..", "..", "build", "bin", "pixconvert"))
    args = parser.parse_args()
    times = {j: ([], []) for j in args.workers}
    with tempfile.TemporaryDirectory() as folder:
        source, out = os.path.join(folder, "in"), os.path.join(folder, "out")
        os.mkdir(source)
        for i in range(args.pictures):
            pixcodec.save(picture(i), os.path.join(source, f"p{i:04}.jpg"), quality=90)
        print(f"{args.pictures} pictures 800 × 600 JPEG to {args.to}, {args.rounds} rounds, "
              f"{os.cpu_count()} processors, load before {load()}")
        for r in range(args.rounds):
            for j in args.workers:
                ours = [sys.executable, "-m", "pixcodec.batch", "-j", str(j), "-o", out, "--to", args.to, source]
                peer = [args.pixconvert, "-j", str(j), "-o", out, "--to", args.to, source]
                mine, theirs = times[j]
                if r % 2 == 0:
                    mine.append(timed(ours, out))
                    theirs.append(timed(peer, out))
                else:
                    theirs.append(timed(peer, out))
                    mine.append(timed(ours, out))
    print(f"load after {load()}")
    print("workers  pixcodec.batch  pixconvert -j  ratio (median)  ratios (min-max)")
    for j, (mine, theirs) in times.items():
        ratios = [a / b for a, b in zip(mine, theirs)]
        print(f"{j:7}  {statistics.median(mine):12.2f} s  {statistics.median(theirs):11.2f} s  "
              f"{statistics.median(ratios):14.2f}  {min(ratios):.2f}-{max(ratios):.2f}")


if __name__ == "__main__":
    main()
