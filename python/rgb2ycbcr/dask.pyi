from typing import Any, Callable

import numpy
import numpy.typing

import dask.array

TASK_BYTES: int

def stacked_planes(
    array: dask.array.Array, threads: int = 1, frames_per_task: int | None = None, **options: Any
) -> dask.array.Array: ...
def to_planes(
    array: dask.array.Array, threads: int = 1, frames_per_task: int | None = None, **options: Any
) -> tuple[dask.array.Array, dask.array.Array, dask.array.Array]: ...
def map_frames(
    function: Callable[[numpy.typing.NDArray[numpy.uint8]], Any],
    array: dask.array.Array,
    dtype: numpy.typing.DTypeLike,
    shape: tuple[int, ...] = (),
    threads: int = 1,
    frames_per_task: int | None = None,
    **options: Any,
) -> dask.array.Array: ...
