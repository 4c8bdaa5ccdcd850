"""The conversion mapped over a Dask array of frames.

Each chunk converts on whichever worker holds it, with the GIL released, so
a threaded scheduler and a distributed cluster alike convert chunks side by
side.
"""
import dask.array
import numpy

from . import to_planes as _to_planes


def _planes_of_chunk(chunk, threads):
    planes = numpy.empty((3,) + chunk.shape[:-1], numpy.uint8)
    _to_planes(chunk, threads, out=(planes[0], planes[1], planes[2]))
    return planes


def to_planes(array, threads=1):
    """Lazy (y, cb, cr) of a Dask array of frames.

    array: a uint8 dask.array of shape (n, h, w, 3), or (h, w, 3) for one
        frame.  Any chunks do, since every pixel converts on its own; a
        channel axis split over chunks is joined first.  Chunks of whole
        frames, (k, h, w, 3), are the usual choice.
    threads: threads per chunk, as for rgb2ycbcr.to_planes; the default, 1,
        leaves the parallelism to Dask.

    Returns three dask arrays of shape (n, h, w) (or (h, w)), computed
    together from one task per chunk: dask.compute(y, cb, cr) converts each
    chunk once.
    """
    array = dask.array.asarray(array)
    if array.dtype != numpy.uint8:
        raise TypeError(f"array must hold uint8 values, not {array.dtype}")
    if array.ndim not in (3, 4) or array.shape[-1] != 3:
        raise ValueError(f"array must have the shape (n, h, w, 3) or (h, w, 3); got shape {array.shape}")
    if len(array.chunks[-1]) != 1:
        array = array.rechunk({array.ndim - 1: 3})
    planes = array.map_blocks(
        _planes_of_chunk,
        threads,
        dtype=numpy.uint8,
        chunks=((3,),) + array.chunks[:-1],
        drop_axis=array.ndim - 1,
        new_axis=0,
        meta=numpy.empty((0,) * array.ndim, numpy.uint8),
    )
    return planes[0], planes[1], planes[2]
