from contextlib import AbstractContextManager
from os import PathLike
from typing import Literal, NamedTuple, Optional, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

FileName = Union[str, bytes, PathLike[str], PathLike[bytes]]
Buffer = Union[bytes, bytearray, memoryview]
Pixels = npt.NDArray[np.uint8]

class Error(Exception):
    path: Optional[FileName]
    reason: str

class Info(NamedTuple):
    width: int
    height: int
    bits: int
    colors: int

@overload
def load(path: FileName, indexed: Literal[False] = ...) -> Pixels: ...
@overload
def load(path: FileName, indexed: Literal[True]) -> Tuple[Pixels, Optional[Pixels]]: ...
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
) -> None: ...
def encode(
    picture: npt.ArrayLike,
    format: str,
    quality: Optional[int] = ...,
    flags: Optional[int] = ...,
    dither: bool = ...,
    palette: Optional[npt.ArrayLike] = ...,
) -> bytes: ...
def set_max_pixels(n: int) -> None: ...
def get_max_pixels() -> int: ...
def max_pixels(n: int) -> AbstractContextManager[None]: ...
