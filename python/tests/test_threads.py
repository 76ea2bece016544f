"""The GIL is free while the library decodes, encodes and places points, so
another Python thread goes on meanwhile; and threads side by side give what
one thread gives."""

import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import pixcodec
import trimosaic
from conftest import pattern

BIG = np.tile(pattern(250, 400), (8, 8, 1))  # 2000 × 3200


class Counter:
    """A thread that counts while it holds the GIL, sleeping briefly between
    counts so that the GIL comes back to the main thread when it asks."""

    def __init__(self):
        self.count = 0
        self.stop = False
        self.thread = threading.Thread(target=self.run)

    def run(self):
        while not self.stop:
            self.count += 1
            time.sleep(0.0002)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop = True
        self.thread.join()


@pytest.fixture
def no_forced_switches():
    # Without forced switches the main thread gives up the GIL only where it
    # blocks or a call releases it; between two of its own lines the counter
    # cannot move unless the call in between let go of the GIL.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    yield
    sys.setswitchinterval(interval)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("big")
    pixcodec.save(BIG, folder / "big.jpg")
    pixcodec.save(BIG, folder / "big.png")
    return folder


def counts_during(call):
    """Whether the counter advanced during one of a few runs of call."""
    with Counter() as counter:
        time.sleep(0.01)  # the counter is running
        for _ in range(5):
            before = counter.count
            call()
            if counter.count != before:
                return True
    return False


@pytest.mark.usefixtures("no_forced_switches")
@pytest.mark.parametrize("what", ["decode jpg", "decode png", "encode png", "encode jpg", "auto_place", "render"])
def test_another_thread_runs_during(files, what):
    png = (files / "big.png").read_bytes()  # read here: reading lets go of the GIL too
    calls = {
        "decode jpg": lambda: pixcodec.load(files / "big.jpg"),
        "decode png": lambda: pixcodec.decode(png),
        "encode png": lambda: pixcodec.encode(BIG, "png"),
        "encode jpg": lambda: pixcodec.save(BIG, files / "out.jpg"),
        "auto_place": lambda: trimosaic.auto_place(BIG[:600, :800], 1500, threads=1),
        "render": lambda: trimosaic.render(BIG, np.array([[0, 0], [3199, 0], [0, 1999], [3199, 1999], [5, 7]])),
    }
    assert counts_during(calls[what])


def test_threads_side_by_side_agree(files):
    pictures = [np.ascontiguousarray(np.roll(BIG[:500, :700], k * 37, axis=1)) for k in range(4)]
    with ThreadPoolExecutor(4) as pool:
        encoded = list(pool.map(lambda p: pixcodec.encode(p, "png"), pictures))
        decoded = list(pool.map(pixcodec.decode, encoded))
        placed = list(pool.map(lambda p: trimosaic.auto_place(p[:200, :300], 200, threads=1), pictures))
    for picture, data, back, points in zip(pictures, encoded, decoded, placed):
        assert data == pixcodec.encode(picture, "png")
        np.testing.assert_array_equal(back, picture)
        np.testing.assert_array_equal(points, trimosaic.auto_place(picture[:200, :300], 200, threads=1))
