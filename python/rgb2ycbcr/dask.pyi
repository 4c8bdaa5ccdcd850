from typing import Any

import dask.array

TASK_BYTES: int

def stacked_planes(
    array: dask.array.Array, threads: int = 1, frames_per_task: int | None = None, **options: Any
) -> dask.array.Array: ...
def to_planes(
    array: dask.array.Array, threads: int = 1, frames_per_task: int | None = None, **options: Any
) -> tuple[dask.array.Array, dask.array.Array, dask.array.Array]: ...
