"""Pictures as numpy arrays, read and written by the Pixcodec library.

BMP, GIF, PCX, PBM/PGM/PPM, JPEG, TIFF, PNG and WebP, from files or bytes.
Arrays are H×W×3 uint8 RGB, top row first; every decode and encode releases
the GIL, so threads decode side by side. Failures raise pixcodec.Error.
"""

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
    max_pixels,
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
