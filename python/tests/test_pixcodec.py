"""pixcodec: arrays against the C++ library's own result and against Pillow,
round trips through every writer, and failures as exceptions."""

import os
import struct
import subprocess
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from PIL import Image, UnidentifiedImageError

import pixcodec
from conftest import pattern, reference, tool

PICTURE = pattern(37, 53)


def bmp_555(path):
    """A 16-bit BMP of 5-5-5 words, which no peer here writes."""
    height, width = 6, 5
    words = (np.arange(height * width, dtype=np.uint32) * 1093 & 0x7FFF).astype("<u2").reshape(height, width)
    stride = (width * 2 + 3) // 4 * 4
    rows = b"".join(words[y].tobytes().ljust(stride, b"\0") for y in range(height - 1, -1, -1))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 16, 0, len(rows), 2835, 2835, 0, 0)
    path.write_bytes(b"BM" + struct.pack("<IHHI", 14 + 40 + len(rows), 0, 0, 54) + info + rows)


def gif_on_screen(path):
    """A GIF whose 5×4 image lies at (2, 1) of a 9×7 logical screen."""
    Image.fromarray(PICTURE[:4, :5]).quantize(8).save(path)
    data = bytearray(path.read_bytes())
    struct.pack_into("<HH", data, 6, 9, 7)
    struct.pack_into("<HH", data, data.index(b",") + 1, 2, 1)
    path.write_bytes(bytes(data))


def peer(image, **options):
    return lambda path: image.save(path, **options)


def heif_enc(*options):
    """HEIC and AVIF files by libheif's own encoder, from a PNG of Pillow's."""

    def write(path):
        png = path.with_name(path.name + ".source.png")
        Image.fromarray(PICTURE).save(png)
        subprocess.run(["heif-enc", *options, "-o", str(path), str(png)], check=True, capture_output=True)
        png.unlink()

    return write


_im = Image.fromarray(PICTURE)
# Files of every format we read, written by Pillow (not by us).
FILES = {
    "rgb.bmp": peer(_im),
    "palette.bmp": peer(_im.quantize(200)),
    "bilevel.bmp": peer(_im.convert("1")),
    "555.bmp": bmp_555,
    "palette.gif": peer(_im.quantize(100)),
    "screen.gif": gif_on_screen,
    "rgb.pcx": peer(_im),
    "palette.pcx": peer(_im.quantize(50)),
    "rgb.ppm": peer(_im),
    "grey.pgm": peer(_im.convert("L")),
    "bilevel.pbm": peer(_im.convert("1")),
    "rgb.jpg": peer(_im, quality=90),
    "grey.jpg": peer(_im.convert("L")),
    "rgb.tif": peer(_im),
    "lzw.tif": peer(_im, compression="tiff_lzw"),
    "palette.tif": peer(_im.quantize(60)),
    "g4.tif": peer(_im.convert("1"), compression="group4"),
    "aspect.tif": peer(_im, dpi=(72, 144)),
    "rgb.png": peer(_im),
    "rgba.png": peer(_im.convert("RGBA")),
    "clear.png": peer(Image.fromarray(np.dstack([PICTURE, np.tile(np.arange(53, dtype=np.uint8) * 5, (37, 1))]))),
    "palette.png": peer(_im.quantize(30)),
    "grey.png": peer(_im.convert("L")),
    "rgb.webp": peer(_im, lossless=True),
    "rgb.heic": heif_enc(),
    "rgb.avif": heif_enc("-A"),
}


def widened_by_shifting(ours, theirs):
    # 5-bit channels widened with zero low bits; Pillow scales them to 255.
    return np.array_equal(ours, np.round(theirs.astype(int) * 31 / 255).astype(int) << 3)


def square_pixels(ours, theirs):
    # Pixels twice as tall as wide are made square: twice the width.
    if ours.shape != (theirs.shape[0], 2 * theirs.shape[1], 3):
        return False
    back = np.asarray(Image.fromarray(ours).resize(theirs.shape[1::-1], Image.BOX), int)
    return np.abs(back - theirs).mean() < 4


def over_white(path):
    # Transparent pixels are put over white; Pillow's RGB drops the alpha.
    def check(ours, theirs):
        rgba = np.asarray(Image.open(path).convert("RGBA"), float)
        alpha = rgba[..., 3:] / 255
        want = rgba[..., :3] * alpha + 255 * (1 - alpha)
        return np.abs(ours - want).max() <= 1

    return check


# Where our reader and Pillow's differ by design, and how.
PILLOW_EXCEPTIONS = {
    "555.bmp": lambda path: widened_by_shifting,
    "aspect.tif": lambda path: square_pixels,
    "clear.png": over_white,
}


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("files")
    for name, write in FILES.items():
        write(folder / name)
    return folder


@pytest.mark.parametrize("name", FILES)
def test_load_equals_the_library_and_pillow(files, tmp_path, name):
    path = files / name
    ours = pixcodec.load(path)
    assert ours.dtype == np.uint8 and ours.flags.c_contiguous and ours.flags.owndata
    np.testing.assert_array_equal(ours, reference("rgb", path, tmp_path))
    np.testing.assert_array_equal(pixcodec.decode(path.read_bytes()), ours)

    try:
        theirs = np.asarray(Image.open(path).convert("RGB"))
    except UnidentifiedImageError:
        assert name.endswith((".heic", ".avif"))  # Pillow here has no HEIF plugin
        return
    if name in PILLOW_EXCEPTIONS:
        assert PILLOW_EXCEPTIONS[name](path)(ours, theirs)
        return
    assert ours.shape == theirs.shape
    tolerance = 1 if name.endswith(".jpg") else 0
    assert np.abs(ours.astype(int) - theirs).max() <= tolerance


@pytest.mark.parametrize("name", ["palette.gif", "grey.pgm", "bilevel.pbm", "palette.tif", "rgb.png"])
def test_indexed_load_gives_indices_and_palette(files, name):
    rgb = pixcodec.load(files / name)
    pixels, palette = pixcodec.load(files / name, indexed=True)
    if palette is None:
        np.testing.assert_array_equal(pixels, rgb)
        return
    assert pixels.shape == rgb.shape[:2] and palette.shape[1] == 3
    np.testing.assert_array_equal(palette[pixels], rgb)
    if name == "grey.pgm":
        np.testing.assert_array_equal(pixels, rgb[..., 0])


def test_upright_turns_as_exif_says(tmp_path):
    from PIL import ImageOps

    for orientation in (3, 6, 8):
        path = tmp_path / f"turned{orientation}.jpg"
        exif = Image.Exif()
        exif[0x0112] = orientation
        _im.save(path, exif=exif.tobytes(), quality=95)
        np.testing.assert_array_equal(pixcodec.load(path), reference("rgb", path, tmp_path))
        upright = pixcodec.load(path, upright=True)
        theirs = np.asarray(ImageOps.exif_transpose(Image.open(path)).convert("RGB"))
        assert upright.shape == theirs.shape
        assert np.abs(upright.astype(int) - theirs).max() <= 1


def test_info_and_thumbnail_match_the_library(files, tmp_path):
    path = files / "palette.gif"
    out = subprocess.run([tool("PIX_PIXCONVERT"), "--info", str(path)], capture_output=True, text=True, check=True)
    assert tuple(pixcodec.info(path)) == tuple(map(int, out.stdout.split()))
    big = tmp_path / "wide.bmp"
    pixcodec.save(pattern(200, 400), big)
    thumb = pixcodec.thumbnail(big)
    assert thumb.shape == (100, 200, 3)
    np.testing.assert_array_equal(thumb, reference("thumb", big, tmp_path))


GREY = pattern(23, 31)[..., 1].copy()
# Lossy writers are judged on a picture they can keep well.
SMOOTH = np.stack(np.broadcast_arrays(*np.ogrid[0:230:10, 0:248:8], 120), axis=2).astype(np.uint8)
BILEVEL = np.where(GREY > 128, 255, 0).astype(np.uint8)
FEW = pattern(23, 31) // 64 * 85  # 64 colours, which GIF keeps exactly

# (extension, picture, options, the least PSNR in dB it comes back with; None: exactly)
ROUND_TRIPS = [
    ("bmp", PICTURE, {}, None),
    ("pcx", PICTURE, {}, None),
    ("ppm", PICTURE, {}, None),
    ("tif", PICTURE, {}, None),
    ("png", PICTURE, {}, None),
    ("webp", PICTURE, {}, None),
    ("gif", FEW, {}, None),
    ("pgm", GREY, {}, None),
    ("pbm", BILEVEL, {}, None),
    ("tif", GREY, {}, None),
    ("bmp", GREY, {}, None),
    ("jpg", SMOOTH, {}, 40),
    ("jpg", SMOOTH, {"quality": 50}, 30),
    ("webp", SMOOTH, {"quality": 90}, 30),
    ("heic", SMOOTH, {}, 30),
    ("avif", SMOOTH, {"quality": 80}, 30),
]


@pytest.mark.parametrize("ext,picture,options,psnr", ROUND_TRIPS)
def test_round_trip(tmp_path, ext, picture, options, psnr):
    path = tmp_path / f"out.{ext}"
    pixcodec.save(picture, path, **options)
    back = pixcodec.load(path)
    want = picture if picture.ndim == 3 else np.repeat(picture[..., None], 3, axis=2)
    if psnr is None:
        np.testing.assert_array_equal(back, want)
    else:
        assert back.shape == want.shape
        error = ((back.astype(float) - want) ** 2).mean()
        assert 10 * np.log10(255**2 / error) >= psnr
    # The same writer into memory gives the same file.
    assert pixcodec.encode(picture, ext, **options) == path.read_bytes()


def test_save_writes_as_pixconvert_does(tmp_path):
    source = tmp_path / "in.png"
    pixcodec.save(PICTURE, source)
    for ext, options, args in [("jpg", {}, []), ("jpg", {"quality": 40}, ["--quality", "40"]),
                               ("gif", {"dither": False}, ["--dither", "none"]), ("pgm", {}, []),
                               ("tif", {"flags": 1}, ["--flags", "1"]), ("avif", {"quality": 70}, ["--quality", "70"])]:
        ours, theirs = tmp_path / f"ours.{ext}", tmp_path / f"theirs.{ext}"
        pixcodec.save(PICTURE, ours, **options)
        subprocess.run([tool("PIX_PIXCONVERT"), str(source), str(theirs)] + args, check=True)
        assert ours.read_bytes() == theirs.read_bytes(), (ext, options)
    # An output that is there stays when it may not be replaced.
    with pytest.raises(FileExistsError):
        pixcodec.save(GREY, ours, overwrite=False)
    assert ours.read_bytes() == theirs.read_bytes()
    pixcodec.save(GREY, tmp_path / "new.png", overwrite=False)
    np.testing.assert_array_equal(pixcodec.load(tmp_path / "new.png")[..., 0], GREY)


def test_palette_and_strided_arrays(tmp_path):
    indices = (np.arange(12 * 10) % 7).astype(np.uint8).reshape(12, 10)
    palette = np.array([[i * 30, 255 - i * 30, i * 7] for i in range(7)], np.uint8)
    pixcodec.save(indices, tmp_path / "p.bmp", palette=palette)
    pixels, got = pixcodec.load(tmp_path / "p.bmp", indexed=True)
    np.testing.assert_array_equal(got[pixels], palette[indices])
    # Views of any strides are taken as the pictures they show.
    view = PICTURE[::-2, 1::3]
    assert pixcodec.encode(view, "png") == pixcodec.encode(np.ascontiguousarray(view), "png")
    bgr = PICTURE[..., ::-1]
    np.testing.assert_array_equal(pixcodec.decode(pixcodec.encode(bgr, "bmp")), bgr)


def test_read_failures_raise_with_reasons(tmp_path):
    bad = tmp_path / "bad.png"
    bad.write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 40)
    fifo = tmp_path / "pipe.bmp"
    os.mkfifo(fifo)
    Reason = pixcodec.Reason
    cases = [(tmp_path / "missing.png", "No such file or directory", Reason.NOT_FOUND), (bad, "PNG", None),
             (fifo, "not a regular file", Reason.NOT_REGULAR_FILE), (tmp_path, "Is a directory", Reason.IS_DIRECTORY)]
    for path, why, reason in cases:
        with pytest.raises(pixcodec.Error) as caught:
            pixcodec.load(path)
        assert str(caught.value).startswith(f"cannot read {path}: ") and why in str(caught.value)
        assert caught.value.path == path
        assert caught.value.reason == reason if reason else caught.value.reason != Reason.NONE
    with pytest.raises(pixcodec.Error, match=r"cannot decode 5 bytes") as caught:
        pixcodec.decode(b"hello")
    assert caught.value.reason == Reason.BAD_DATA and caught.value.path is None


def test_a_file_cut_short_warns(tmp_path):
    whole = pixcodec.encode(PICTURE, "jpg")
    cut = tmp_path / "cut.jpg"
    cut.write_bytes(whole[:len(whole) // 2])
    with pytest.warns(pixcodec.ReadWarning, match=f"{cut}: JPEG file is cut short"):
        picture = pixcodec.load(cut)
    assert picture.shape == PICTURE.shape
    with pytest.warns(pixcodec.ReadWarning, match="cut short"):
        pixcodec.decode(cut.read_bytes())
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pixcodec.decode(whole)  # a whole file says nothing
        with pytest.raises(pixcodec.ReadWarning):
            pixcodec.load(cut)


def test_pixel_budget_refuses_before_allocating(tmp_path):
    # A header for 10^10 pixels and no pixels: refused by its header alone.
    huge = tmp_path / "huge.ppm"
    huge.write_bytes(b"P6\n100000 100000\n255\n" + b"\0" * 16)
    with pytest.raises(pixcodec.Error, match="picture too large: 100000 × 100000 exceeds the limit of 268435456") as e:
        pixcodec.load(huge)
    assert e.value.reason == pixcodec.Reason.OVER_BUDGET

    path = tmp_path / "small.png"
    pixcodec.save(PICTURE, path)
    before = pixcodec.get_max_pixels()
    with pytest.raises(RuntimeError):
        with pixcodec.max_pixels(100):
            assert pixcodec.get_max_pixels() == 100
            with pytest.raises(pixcodec.Error, match="53 × 37 exceeds the limit of 100 pixels"):
                pixcodec.load(path)
            with pytest.raises(pixcodec.Error, match="too large"):
                pixcodec.decode(path.read_bytes())
            with pixcodec.max_pixels(10**6):  # nested, and above the outer one
                assert pixcodec.load(path).shape == PICTURE.shape
            assert pixcodec.get_max_pixels() == 100
            # Another thread keeps the process's budget meanwhile.
            with ThreadPoolExecutor(1) as pool:
                assert pool.submit(pixcodec.load, path).result().shape == PICTURE.shape
            raise RuntimeError("the scope restores on the way out")
    assert pixcodec.get_max_pixels() == before
    assert pixcodec.load(path).shape == PICTURE.shape
    # The process's budget holds for every thread.
    pixcodec.set_max_pixels(100)
    try:
        with ThreadPoolExecutor(1) as pool, pytest.raises(pixcodec.Error, match="too large"):
            pool.submit(pixcodec.load, path).result()
    finally:
        pixcodec.set_max_pixels(0)
    assert pixcodec.get_max_pixels() == before


def test_write_failures(tmp_path):
    with pytest.raises(pixcodec.Error, match="cannot write .*x.foo: unknown extension"):
        pixcodec.save(PICTURE, tmp_path / "x.foo")
    with pytest.raises(pixcodec.Error, match="cannot write"):
        pixcodec.save(PICTURE, tmp_path / "no" / "such" / "x.png")


@pytest.mark.parametrize("picture,error,text", [
    (np.zeros((4, 5, 4), np.uint8), ValueError, r"H×W×3 .* shape \(4, 5, 4\)"),
    (np.zeros((0, 5, 3), np.uint8), ValueError, r"shape \(0, 5, 3\)"),
    (np.zeros(7, np.uint8), ValueError, r"shape \(7,\)"),
    (np.zeros((4, 5, 3)), TypeError, "uint8 array, not float64"),
    (np.zeros((4, 5, 3), np.uint16), TypeError, "uint8 array, not uint16"),
    ([[1, 2], [3, 4]], TypeError, "uint8 array, not int64"),
])
def test_wrong_arrays_are_refused(tmp_path, picture, error, text):
    with pytest.raises(error, match=text):
        pixcodec.save(picture, tmp_path / "x.png")
    assert not (tmp_path / "x.png").exists()


# A wrong scalar argument is named in a short message; the picture given
# beside it is not printed.
@pytest.mark.parametrize("call,error,text", [
    (lambda p: pixcodec.save(PICTURE, p, quality="high"), TypeError, "quality must be an integer, not str"),
    (lambda p: pixcodec.save(PICTURE, p, quality=80.0), TypeError, "quality must be an integer, not float"),
    (lambda p: pixcodec.save(PICTURE, p, flags=2**40), ValueError, "flags must be a 32-bit word"),
    (lambda p: pixcodec.save(PICTURE, p, dither="no"), TypeError, "dither must be True or False, not str"),
    (lambda p: pixcodec.save(PICTURE, p, overwrite=2), ValueError, "overwrite must be True or False"),
    (lambda p: pixcodec.encode(PICTURE, 5), TypeError, "format must be a str, not int"),
    (lambda p: pixcodec.decode(list(range(5000))), TypeError, "data must be bytes or another buffer, not list"),
    (lambda p: pixcodec.decode(b"BM", indexed="yes"), TypeError, "indexed must be True or False"),
    (lambda p: pixcodec.load(p, upright=None), TypeError, "upright must be True or False, not NoneType"),
    (lambda p: pixcodec.set_max_pixels(-1), ValueError, "n must be at least 0"),
    (lambda p: pixcodec.max_pixels("many"), TypeError, "n must be an integer, not str"),
    (lambda p: pixcodec.set_write_threads(1.5), TypeError, "n must be an integer, not float"),
    (lambda p: pixcodec.set_background((300, 0, 0)), ValueError, "each from 0 to 255"),
    (lambda p: pixcodec.set_background("white"), TypeError, r"rgb must be \(red, green, blue\)"),
])
def test_wrong_arguments_are_named(tmp_path, call, error, text):
    with pytest.raises(error, match=text) as raised:
        call(tmp_path / "x.jpg")
    assert "incompatible" not in str(raised.value) and len(str(raised.value)) < 100, str(raised.value)
    assert not (tmp_path / "x.jpg").exists()
    assert pixcodec.get_background() == (255, 255, 255)


def test_wrong_options_are_refused():
    for options, text in [({"quality": 0}, "quality"), ({"quality": 1, "flags": 2}, "not both"),
                          ({"flags": -1}, "32-bit")]:
        with pytest.raises(ValueError, match=text):
            pixcodec.encode(PICTURE, "jpg", **options)
    with pytest.raises(ValueError, match="no codec writes"):
        pixcodec.encode(PICTURE, "x.png")
    with pytest.raises(ValueError, match="palette"):
        pixcodec.encode(GREY, "bmp", palette=np.zeros((300, 3), np.uint8))
