"""trimosaic: the same bytes as trimosaic --render, placement that depends
only on its seed, and the point model as the C++ model has it."""

import subprocess

import numpy as np
import pytest

import pixcodec
import trimosaic
from conftest import pattern, read_rgb_dump, tool

PICTURE = pattern(61, 83, seed=3)
RNG = np.random.default_rng(7)

# Point sets worth a mosaic: many, a few, repeats and points off the picture,
# all on one line, none.
POINTS = {
    "random": np.column_stack([RNG.integers(0, 83, 300), RNG.integers(0, 61, 300)]),
    "three": np.array([[5, 5], [70, 10], [40, 55]]),
    "repeats and outside": np.array([[0, 0], [82, 0], [0, 60], [82, 60], [40, 30], [40, 30], [-5, 3], [90, 70]]),
    "one line": np.array([[0, 0], [10, 10], [20, 20], [30, 30]]),
    "none": np.zeros((0, 2), int),
}


def command_line(tmp_path, out, picture, points, *options):
    listed = tmp_path / "points.txt"
    listed.write_text("".join(f"{x} {y}\n" for x, y in points))
    subprocess.run([tool("PIX_TRIMOSAIC"), "--render", str(out), "--points", str(listed), *options, str(picture)],
                   check=True)
    return out.read_bytes()


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pictures")
    pixcodec.save(PICTURE, folder / "rgb.bmp")
    pixcodec.save(PICTURE, folder / "palette.gif")
    pixcodec.save(PICTURE, folder / "photo.jpg")
    return folder


@pytest.mark.parametrize("kind", POINTS)
@pytest.mark.parametrize("name", ["rgb.bmp", "palette.gif", "photo.jpg"])
def test_render_and_replay_equal_the_command_line(pictures, tmp_path, name, kind):
    picture, points = pictures / name, POINTS[kind]
    for function, options in [(trimosaic.render, []), (trimosaic.replay, ["--replay"])]:
        ours = tmp_path / "ours.bmp"
        pixcodec.save(function(picture, points), ours)
        assert ours.read_bytes() == command_line(tmp_path, tmp_path / "theirs.bmp", picture, points, *options)
    # An array gives what its file gives.
    np.testing.assert_array_equal(trimosaic.render(pixcodec.load(picture), points),
                                  trimosaic.render(picture, points))


def test_svg_equals_the_command_line(pictures, tmp_path):
    ours = tmp_path / "ours.svg"
    trimosaic.save_svg(ours, pictures / "rgb.bmp", POINTS["random"])
    theirs = command_line(tmp_path, tmp_path / "theirs.svg", pictures / "rgb.bmp", POINTS["random"])
    assert ours.read_bytes() == theirs


def test_auto_place_depends_on_the_seed_only(pictures, tmp_path):
    first = trimosaic.auto_place(PICTURE, 60, seed=5, threads=1)
    assert first.shape == (60, 2) and first.dtype == np.int32
    assert len({tuple(p) for p in first}) == 60
    assert ((first >= 0) & (first < [83, 61])).all()
    for threads in (0, 2, 4):
        np.testing.assert_array_equal(trimosaic.auto_place(PICTURE, 60, seed=5, threads=threads), first)
    assert not np.array_equal(trimosaic.auto_place(PICTURE, 60, seed=6), first)
    # The command line's --auto paints the mosaic of the same points.
    ours = tmp_path / "ours.bmp"
    pixcodec.save(trimosaic.render(PICTURE, first), ours)
    theirs = tmp_path / "theirs.bmp"
    subprocess.run([tool("PIX_TRIMOSAIC"), "--render", str(theirs), "--auto", "60", "--seed", "5",
                    str(pictures / "rgb.bmp")], check=True)
    assert ours.read_bytes() == theirs.read_bytes()


def test_auto_place_progress_stops_and_raises():
    shares = []
    points = trimosaic.auto_place(PICTURE, 40, progress=shares.append)
    assert points.shape == (40, 2) and shares[-1] == 1.0
    assert shares == sorted(shares) and len(shares) > 2

    asked = []
    stopped = trimosaic.auto_place(PICTURE, 40, progress=lambda share: asked.append(share) or len(asked) < 2)
    assert stopped.shape == (40, 2) and len(asked) < len(shares)

    def fail(share):
        raise KeyError("from the callback")

    with pytest.raises(KeyError, match="from the callback"):
        trimosaic.auto_place(PICTURE, 40, progress=fail)


def test_triangulate_names_the_callers_points():
    points = POINTS["repeats and outside"]
    triangles = trimosaic.triangulate(points)
    assert triangles.dtype == np.int32 and triangles.shape[1] == 3
    # The triangles of the model's own numbering, as corner coordinates.
    model = trimosaic.Model(np.zeros((200, 200, 3), np.uint8))
    model.set_points(points + 50)
    want = {frozenset(map(tuple, model.points[t] - 50)) for t in model.triangles}
    assert {frozenset(map(tuple, points[t])) for t in triangles} == want
    # Counter-clockwise on the screen, y down; a repeat is its first copy.
    a, b, c = (points[triangles[:, i]] for i in range(3))
    assert (((b - a)[:, 0] * (c - a)[:, 1] - (b - a)[:, 1] * (c - a)[:, 0]) < 0).all()
    assert 5 not in triangles
    assert trimosaic.triangulate(POINTS["one line"]).shape == (0, 3)
    assert trimosaic.triangulate([]).shape == (0, 3)


# Edits of a session, as the C++ model's script and as Model calls.
SCRIPT = [
    ("add", 10, 10), ("add", 70, 5), ("add", 40, 50), ("add", 100, 100), ("add", 20, 40),
    ("move", 40, 50, 45, 30), ("remove", 70, 5), ("remove", 1, 1), ("undo",), ("undo",), ("redo",),
    ("set", 0, 0, 82, 0, 0, 60, 82, 60, 41, 30), ("add", 60, 20), ("undo",), ("undo",), ("redo",), ("redo",),
    ("clear",), ("undo",), ("redo",), ("redo",),
]


def test_model_equals_the_cpp_model(pictures, tmp_path):
    script = tmp_path / "script.txt"
    script.write_text("".join(" ".join(map(str, step)) + "\n" for step in SCRIPT))
    out = tmp_path / "steps"
    subprocess.run([tool("PIX_PYREF"), "model", str(pictures / "rgb.bmp"), str(script), str(out)], check=True)
    data, offset = out.read_bytes(), 0

    model = trimosaic.Model(pictures / "rgb.bmp")
    for step in SCRIPT:
        verb, numbers = step[0], step[1:]
        if verb == "set":
            change = model.set_points(np.array(numbers).reshape(-1, 2))
        else:
            change = getattr(model, verb)(*numbers)
        done_line, offset = next_line(data, offset)
        points_line, offset = next_line(data, offset)
        display, offset = read_rgb_dump(data, offset)
        assert change.done == (done_line == b"done 1"), step
        assert model.points.ravel().tolist() == list(map(int, points_line.split()[1:])), step
        np.testing.assert_array_equal(model.display, display, err_msg=str(step))
    assert offset == len(data)
    assert model.can_undo and not model.can_redo
    np.testing.assert_array_equal(model.picture, pixcodec.load(pictures / "rgb.bmp"))


def next_line(data, offset):
    end = data.index(b"\n", offset)
    return data[offset:end], end + 1


def test_model_queries():
    model = trimosaic.Model(PICTURE)
    assert len(model) == 0 and not model.can_undo and model.nearest(3, 3, 100) is None
    first = model.display
    model.add(10, 10)
    model.add(70, 5)
    change = model.add(40, 50)
    left, top, right, bottom = change.dirty
    changed = np.argwhere((model.display != first).any(axis=2))
    assert changed.size and (changed.min(axis=0) >= [top, left]).all() and (changed.max(axis=0) < [bottom, right]).all()
    assert model.nearest(68, 7, 5) == (70, 5) and model.nearest(68, 7, 1) is None
    assert model.triangles.tolist() == [[0, 1, 2]]
    model.history_limit = 0
    assert model.history_limit == 0 and not model.can_undo


@pytest.mark.parametrize("picture,points,error,text", [
    (PICTURE[..., 0], [[1, 1]], ValueError, "H×W×3"),
    (PICTURE, [[1.5, 2]], TypeError, "integers"),
    (PICTURE, [[1, 2, 3]], ValueError, "N×2"),
    (PICTURE, [[2**40, 1]], ValueError, "32-bit"),
    (PICTURE.astype(float), [[1, 1]], TypeError, "uint8"),
])
def test_wrong_input_is_refused(picture, points, error, text):
    with pytest.raises(error, match=text):
        trimosaic.render(picture, points)


# A wrong scalar argument is named in a short message; the arrays given
# beside it are not printed.
@pytest.mark.parametrize("call,error,text", [
    (lambda: trimosaic.auto_place(PICTURE, -1), ValueError, "n must be at least 4"),
    (lambda: trimosaic.auto_place(PICTURE, 2**70), ValueError, "n must be at most"),
    (lambda: trimosaic.auto_place(PICTURE, 2.5), TypeError, "n must be an integer, not float"),
    (lambda: trimosaic.auto_place(PICTURE, "8"), TypeError, "n must be an integer, not str"),
    (lambda: trimosaic.auto_place(PICTURE, 8, seed=-1), ValueError, "seed must be from 0 to 4294967295"),
    (lambda: trimosaic.auto_place(PICTURE, 8, threads=None), TypeError, "threads must be an integer"),
    (lambda: trimosaic.auto_place(PICTURE, 8, progress=5), TypeError, "progress must be a function or None"),
    (lambda: trimosaic.Model(PICTURE).add("a", 1), TypeError, "x must be an integer, not str"),
    (lambda: trimosaic.Model(PICTURE).add(1, 2**40), ValueError, "y must be from -2147483648 to 2147483647"),
    (lambda: trimosaic.Model(PICTURE).move(1, 1, 2, 1.5), TypeError, "to_y must be an integer, not float"),
    (lambda: trimosaic.Model(PICTURE).nearest(1, 1, "far"), TypeError, "max_distance must be an integer"),
    (lambda: setattr(trimosaic.Model(PICTURE), "history_limit", -1), ValueError, "history_limit must be at least 0"),
])
def test_wrong_arguments_are_named(call, error, text):
    with pytest.raises(error, match=text) as raised:
        call()
    assert "incompatible" not in str(raised.value) and len(str(raised.value)) < 100, str(raised.value)


def test_integer_arguments_take_numpy_integers():
    assert trimosaic.auto_place(PICTURE, np.int64(8), seed=np.uint32(2)).tolist() == \
        trimosaic.auto_place(PICTURE, 8, seed=2).tolist()
    model = trimosaic.Model(PICTURE)
    assert model.add(np.int32(3), np.int16(4)).done and model.points.tolist() == [[3, 4]]


def test_failures_raise(tmp_path):
    with pytest.raises(ValueError, match="at least 4"):
        trimosaic.auto_place(PICTURE, 3)
    with pytest.raises(pixcodec.Error, match="cannot read .*missing.png: No such file"):
        trimosaic.render(tmp_path / "missing.png", [[1, 1]])
    with pytest.raises(pixcodec.Error, match="cannot write"):
        trimosaic.save_svg(tmp_path / "no" / "m.svg", PICTURE, POINTS["three"])
