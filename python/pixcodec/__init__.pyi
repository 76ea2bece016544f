from enum import IntEnum
from os import PathLike
from typing import List, Literal, NamedTuple, Optional, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

FileName = Union[str, bytes, PathLike[str], PathLike[bytes]]
Buffer = Union[bytes, bytearray, memoryview]
Pixels = npt.NDArray[np.uint8]

class Reason(IntEnum):
    NONE = 0
    NOT_FOUND = 1
    PERMISSION = 2
    NOT_REGULAR_FILE = 3
    IS_DIRECTORY = 4
    NO_SPACE = 5
    READ_ONLY = 6
    OVER_BUDGET = 7
    BAD_DATA = 8
    UNSUPPORTED = 9
    TRUNCATED = 10
    OUT_OF_MEMORY = 11
    SYSTEM_ERROR = 12

class ReadWarning(UserWarning): ...

class Error(Exception):
    path: Optional[FileName]
    reason: Reason

class Metadata(NamedTuple):
    icc: bytes
    exif: bytes
    xmp: bytes

class Info(NamedTuple):
    width: int
    height: int
    bits: int
    colors: int

@overload
def load(
    path: FileName, indexed: Literal[False] = ..., upright: bool = ..., metadata: Literal[False] = ...
) -> Pixels: ...
@overload
def load(
    path: FileName, indexed: Literal[True], upright: bool = ..., metadata: Literal[False] = ...
) -> Tuple[Pixels, Optional[Pixels]]: ...
@overload
def load(
    path: FileName, indexed: Literal[False] = ..., upright: bool = ..., *, metadata: Literal[True]
) -> Tuple[Pixels, Metadata]: ...
@overload
def load(
    path: FileName, indexed: Literal[True], upright: bool = ..., *, metadata: Literal[True]
) -> Tuple[Pixels, Optional[Pixels], Metadata]: ...
@overload
def decode(data: Buffer, indexed: Literal[False] = ...) -> Pixels: ...
@overload
def decode(data: Buffer, indexed: Literal[True]) -> Tuple[Pixels, Optional[Pixels]]: ...
def info(path: FileName) -> Info: ...
def thumbnail(path: FileName) -> Pixels: ...
def save(
    picture: npt.ArrayLike,
    path: FileName,
    quality: Optional[int] = ...,
    flags: Optional[int] = ...,
    dither: bool = ...,
    palette: Optional[npt.ArrayLike] = ...,
    overwrite: bool = ...,
    metadata: Optional[Metadata] = ...,
) -> None: ...
def encode(
    picture: npt.ArrayLike,
    format: str,
    quality: Optional[int] = ...,
    flags: Optional[int] = ...,
    dither: bool = ...,
    palette: Optional[npt.ArrayLike] = ...,
    metadata: Optional[Metadata] = ...,
) -> bytes: ...
def set_max_pixels(n: int) -> None: ...
def set_write_threads(n: int) -> None: ...
def set_background(rgb: Tuple[int, int, int]) -> None: ...
def get_background() -> Tuple[int, int, int]: ...
def extensions() -> List[str]: ...
def remove_scratch_files_on_signal() -> None: ...
def takes_quality(format: str) -> bool: ...
def get_max_pixels() -> int: ...
class max_pixels:
    def __init__(self, n: int) -> None: ...
    def __enter__(self) -> None: ...
    def __exit__(self, *exc: object) -> bool: ...
