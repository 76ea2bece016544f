"""Pictures as numpy arrays, read and written by the Pixcodec library.

BMP, GIF, PCX, PBM/PGM/PPM, JPEG, TIFF, PNG and WebP, from files or bytes.
Arrays are H×W×3 uint8 RGB, top row first; every decode and encode releases
the GIL, so threads decode side by side. Failures raise pixcodec.Error.
"""

import contextlib

from ._pixcodec import (
    Error,
    Info,
    Metadata,
    ReadWarning,
    Reason,
    decode,
    encode,
    extensions,
    get_background,
    get_max_pixels,
    info,
    load,
    remove_scratch_files_on_signal,
    save,
    set_background,
    set_max_pixels,
    set_write_threads,
    takes_quality,
    thumbnail,
)

__all__ = [
    "Error",
    "Info",
    "Metadata",
    "ReadWarning",
    "Reason",
    "decode",
    "encode",
    "extensions",
    "get_background",
    "get_max_pixels",
    "info",
    "load",
    "max_pixels",
    "remove_scratch_files_on_signal",
    "save",
    "set_background",
    "set_max_pixels",
    "set_write_threads",
    "takes_quality",
    "thumbnail",
]


@contextlib.contextmanager
def max_pixels(n):
    """with max_pixels(n): ... sets the pixel budget to n for the block and
    puts back the one it found on the way out, whatever happens inside.

    The budget is the process's, as set_max_pixels sets it: while the block
    runs it holds for every thread, and scopes in several threads at once
    restore in the order they end."""
    previous = get_max_pixels()
    set_max_pixels(n)
    try:
        yield
    finally:
        set_max_pixels(previous)
