from typing import Literal, Sequence

import numpy
import numpy.typing

__version__: str

_Plane = numpy.typing.NDArray[numpy.uint8]
# None: "rgb" for 3 channels and flat buffers, "rgba" for 4.
_Layout = Literal["rgb", "bgr", "rgba", "bgra", "argb", "abgr"]

def to_planes(
    rgb: numpy.typing.NDArray[numpy.uint8] | bytes | bytearray | memoryview,
    threads: int = 1,
    out: Sequence[numpy.typing.NDArray[numpy.uint8] | bytearray | memoryview] | None = None,
    chroma: Literal["444", "422", "420"] = "444",
    layout: _Layout | None = None,
) -> tuple[_Plane, _Plane, _Plane]: ...
def to_nv12(
    rgb: numpy.typing.NDArray[numpy.uint8],
    threads: int = 1,
    out: Sequence[numpy.typing.NDArray[numpy.uint8] | bytearray | memoryview] | None = None,
    layout: _Layout | None = None,
) -> tuple[_Plane, _Plane]: ...
def to_blocks(
    rgb: numpy.typing.NDArray[numpy.uint8] | bytes | bytearray | memoryview, threads: int = 1
) -> numpy.typing.NDArray[numpy.uint8]: ...
def path() -> str: ...
def y4m_header(width: int, height: int, rate: tuple[int, int] = (25, 1), chroma: str = "444") -> bytes: ...
