"""Shared fixtures of the Python package tests, and the skip lines that
./test lists at its end."""

import os
import subprocess

import numpy as np
import pytest


def tool(variable):
    """The program that CMake names in the environment, or a skip."""
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        pytest.skip(f"{variable} is not set: run through ctest")
    return path


def read_rgb_dump(data, offset=0):
    """One "W H\\n" + RGB rows block of pyref's output, and where it ends."""
    end = data.index(b"\n", offset)
    width, height = map(int, data[offset:end].split())
    start = end + 1
    size = width * height * 3
    pixels = np.frombuffer(data[start:start + size], np.uint8).reshape(height, width, 3)
    return pixels, start + size


def reference(verb, path, tmp_path):
    """What the C++ library makes of the picture file (pyref rgb or thumb)."""
    out = tmp_path / f"ref-{os.path.basename(path)}.{verb}"
    subprocess.run([tool("PIX_PYREF"), verb, str(path), str(out)], check=True)
    return read_rgb_dump(out.read_bytes())[0]


def pattern(height, width, seed=0):
    """An RGB picture with smooth parts, edges and noise, the same for a seed."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    picture = np.empty((height, width, 3), np.uint8)
    picture[..., 0] = (x * 255 // max(width - 1, 1))
    picture[..., 1] = (y * 255 // max(height - 1, 1))
    picture[..., 2] = ((x // 7 + y // 5) % 2) * 200
    picture[height // 3:height // 2, width // 4:width // 2] = rng.integers(0, 256, (1, 1, 3))
    noise = rng.integers(-12, 13, picture.shape)
    return np.clip(picture.astype(int) + noise, 0, 255).astype(np.uint8)


def pytest_terminal_summary(terminalreporter):
    # One "SKIPPED: name: reason" line each, the form ./test collects.
    for report in terminalreporter.stats.get("skipped", []):
        reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
        reason = reason.removeprefix("Skipped: ")
        terminalreporter.write_line(f"SKIPPED: {report.nodeid}: {reason}")
