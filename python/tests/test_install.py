"""cmake --install puts both packages where Debian's python3 looks for them
under a prefix, and they find the installed libraries, not the build's."""

import os
import subprocess
import sys

from conftest import tool

CHECK = """
import os, sys
import numpy as np
import pixcodec, trimosaic
here, build = sys.argv[1], sys.argv[2]
for module in (pixcodec, trimosaic):
    assert module.__file__.startswith(here), module.__file__
picture = np.zeros((20, 30, 3), np.uint8)
picture[:, 15:] = 200
back = pixcodec.decode(pixcodec.encode(picture, "png"))
assert (back == picture).all()
assert trimosaic.render(picture, [[0, 0], [29, 0], [0, 19], [29, 19]]).shape == picture.shape
maps = open("/proc/self/maps").read()
assert build not in maps, "a library of the build tree was loaded"
print("ok")
"""


def test_installed_packages_work_from_the_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run([tool("PIX_CMAKE"), "--install", tool("PIX_BUILD_DIR"), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    site = prefix / "lib" / "python3" / "dist-packages"
    assert sorted(p.name for p in site.iterdir()) == ["pixcodec", "trimosaic"]
    for package in ("pixcodec", "trimosaic"):
        names = {p.name for p in (site / package).iterdir()}
        assert {"__init__.py", "__init__.pyi", "py.typed"} <= names
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "LD_"))}
    env["PYTHONPATH"] = str(site)
    out = subprocess.run([sys.executable, "-c", CHECK, str(prefix), tool("PIX_BUILD_DIR")], env=env, cwd=tmp_path, capture_output=True,
                         text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "ok\n"


def test_stubs_and_docstrings_cover_every_name():
    import ast
    import importlib

    for package in ("pixcodec", "trimosaic"):
        module = importlib.import_module(package)
        stub = ast.parse(open(module.__file__.removesuffix(".py") + ".pyi").read())
        stubbed = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
        assert stubbed == set(module.__all__), package
        for name in module.__all__:
            assert getattr(module, name).__doc__, f"{package}.{name} has no docstring"
