"""The conversion mapped over a Dask array of frames.

One task converts a run of whole frames, 64 MiB of RGB by default: a
distributed scheduler spends 1 to 8 ms on a task, several frames' worth of
converting.  to_planes and stacked_planes give the planes, one allocation
a run; map_frames gives a function of each frame's planes, made as the
frame converts, for reductions and writers whose planes need not outlive
the task.  The GIL is released while the pixels convert, so a threaded
scheduler and a distributed cluster alike convert chunks side by side.
"""
import functools
import itertools
import math
import mmap
import operator

import dask.array
import dask.base
import dask.core
import dask.highlevelgraph
import numpy

from . import to_planes as _to_planes

# The frames a task converts by default: as many as make this much RGB, so
# that a task's work (8 to 25 ms of converting and of faulting fresh planes
# in, at 64 MiB) outweighs what the scheduler spends on it.
TASK_BYTES = 64 << 20
_MALLOC_REUSES = 32 << 20  # glibc's largest threshold for mapping a block anew


def _empty_planes(shape):
    """An uninitialised uint8 array for a chunk's planes.

    Up to 32 MiB, malloc's: it hands back memory it already has, whose pages
    are in.  Larger blocks are always fresh pages (malloc maps them anew
    too), so they are mapped here on huge pages where the system offers
    them: the first touch then faults 2 MiB at a time rather than 4 KiB, a
    third of the time of 4 KiB pages at 1920x1080.
    """
    size = math.prod(shape)
    if size <= _MALLOC_REUSES:
        return numpy.empty(shape, numpy.uint8)
    memory = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    if hasattr(mmap, "MADV_HUGEPAGE"):
        try:
            memory.madvise(mmap.MADV_HUGEPAGE)
        except OSError:  # a kernel without transparent huge pages
            pass
    return numpy.frombuffer(memory, numpy.uint8).reshape(shape)


def _convert_chunks(*chunks, threads, options):
    """The planes (3, frames, h, w) of chunks that follow each other on the
    frame axis, or (3, h, w) of one chunk of a single frame."""
    if chunks[0].ndim == 3:
        planes = _empty_planes((3,) + chunks[0].shape[:-1])
        _to_planes(chunks[0], threads, out=tuple(planes), **options)
        return planes
    frames = sum(c.shape[0] for c in chunks)
    planes = _empty_planes((3, frames) + chunks[0].shape[1:-1])
    start = 0
    for chunk in chunks:
        end = start + chunk.shape[0]
        _to_planes(chunk, threads, out=tuple(planes[:, start:end]), **options)
        start = end
    return planes


def _runs(frame_chunks, frames_per_task):
    """The chunks of the frame axis joined into runs of at least
    frames_per_task frames where they are smaller: (first, last + 1) each."""
    runs, first, frames = [], 0, 0
    for k, size in enumerate(frame_chunks):
        frames += size
        if frames >= frames_per_task:
            runs.append((first, k + 1))
            first, frames = k + 1, 0
    if first < len(frame_chunks):
        runs.append((first, len(frame_chunks)))
    return runs


def _frames(array, frames_per_task, options):
    """array as a checked dask array of frames, its channels in one chunk."""
    if options.get("chroma", "444") != "444":
        # Planes of three sizes make no one array of planes.
        raise ValueError(f"the Dask form gives 4:4:4 planes alone, not chroma {options['chroma']!r}")
    array = dask.array.asarray(array)
    if array.dtype != numpy.uint8:
        raise TypeError(f"array must hold uint8 values, not {array.dtype}")
    if array.ndim not in (3, 4) or array.shape[-1] not in (3, 4):
        raise ValueError(
            f"array must have the shape (n, h, w, 3) or (h, w, 3), or 4 channels; got shape {array.shape}"
        )
    if frames_per_task is not None and (not isinstance(frames_per_task, int) or frames_per_task < 1):
        raise ValueError(f"frames_per_task must be a whole number of frames, 1 or more; got {frames_per_task!r}")
    if len(array.chunks[-1]) != 1:
        array = array.rechunk({array.ndim - 1: array.shape[-1]})
    return array


def _task_a_run(array, frames_per_task, task, name):
    """A graph of one task(*chunks) for each run of chunks on the frame axis
    and place in the frame, under keys (name, run, *place); and the chunks of
    the runs on the frame axis, () for a single frame."""
    if array.ndim == 4:
        if frames_per_task is None:
            frame_bytes = math.prod(array.chunks[k][0] for k in (1, 2)) * array.shape[-1] if array.size else 1
            frames_per_task = max(1, TASK_BYTES // frame_bytes)
        runs = _runs(array.chunks[0], frames_per_task)
        frame_chunks = (tuple(sum(array.chunks[0][first:end]) for first, end in runs),)
    else:
        runs, frame_chunks = [(0, 1)], ()
    spatial = list(itertools.product(*(range(len(c)) for c in array.chunks[array.ndim - 3 : -1])))
    graph = {}
    for run, (first, end) in enumerate(runs):
        frame_index = (run,) if array.ndim == 4 else ()
        for place in spatial:
            sources = [(array.name, *((k,) if array.ndim == 4 else ()), *place, 0) for k in range(first, end)]
            graph[(name, *frame_index, *place)] = (task, *sources)
    return graph, frame_chunks


def stacked_planes(array, threads=1, frames_per_task=None, **options):
    """Lazy planes of a Dask array of frames as one array, (3, n, h, w).

    One task a chunk and no more: a reduction or a writer that takes this
    array whole (planes.max(axis=(1, 2, 3)), map_blocks, to_zarr) fuses with
    it, so each chunk's planes are made and used on one worker in one task.
    The arguments are those of to_planes.
    """
    array = _frames(array, frames_per_task, options)
    name = "rgb2ycbcr-planes-" + dask.base.tokenize(array, threads, frames_per_task, options)
    convert = functools.partial(_convert_chunks, threads=threads, options=options)
    graph, frame_chunks = _task_a_run(array, frames_per_task, convert, name)
    graph = {(name, 0, *key[1:]): task for key, task in graph.items()}
    chunks = ((3,),) + frame_chunks + array.chunks[array.ndim - 3 : -1]
    layers = dask.highlevelgraph.HighLevelGraph.from_collections(name, graph, dependencies=[array])
    return dask.array.Array(layers, name, chunks, meta=numpy.empty((0,) * (array.ndim), numpy.uint8))


def _map_chunks(*chunks, function, dtype, shape, threads, options):
    """function(planes) of each frame of chunks that follow each other on
    the frame axis, each frame converted into the same planes, which are
    then still in the cache when function reads them."""
    results = numpy.empty((sum(c.shape[0] for c in chunks),) + shape, dtype)
    planes = numpy.empty((3,) + chunks[0].shape[1:-1], numpy.uint8)
    frame = 0
    for chunk in chunks:
        for rgb in chunk:
            _to_planes(rgb, threads, out=tuple(planes), **options)
            results[frame] = function(planes)
            frame += 1
    return results


def map_frames(function, array, dtype, shape=(), threads=1, frames_per_task=None, **options):
    """Lazy function(planes) of each frame of a Dask array of frames, made
    where the frame converts: a reduction or a writer whose planes never
    leave the task, nor grow beyond a frame.

    function: called with a frame's planes, uint8 of shape (3, h, w), on the
        worker; it returns a value of `shape` and `dtype`.  The planes are
        those of the next frame once it returns: what it keeps, it copies.
    array: a uint8 dask.array of shape (n, h, w, 3) or (n, h, w, 4);
        chunks of a frame's rows or columns are joined first.
    threads, frames_per_task, options: as for to_planes.

    Returns a dask array of shape (n,) + shape.
    """
    array = _frames(array, frames_per_task, options)
    if array.ndim != 4:
        raise ValueError(f"array must have the shape (n, h, w, 3) or (n, h, w, 4); got shape {array.shape}")
    array = array.rechunk({1: -1, 2: -1})
    dtype, shape = numpy.dtype(dtype), tuple(shape)
    name = "rgb2ycbcr-map-frames-" + dask.base.tokenize(array, function, dtype, shape, threads, frames_per_task, options)
    task = functools.partial(_map_chunks, function=function, dtype=dtype, shape=shape, threads=threads, options=options)
    graph, frame_chunks = _task_a_run(array, frames_per_task, task, name)
    graph = {key[:2] + (0,) * len(shape): task for key, task in graph.items()}
    chunks = frame_chunks + tuple((n,) for n in shape)
    layers = dask.highlevelgraph.HighLevelGraph.from_collections(name, graph, dependencies=[array])
    return dask.array.Array(layers, name, chunks, meta=numpy.empty((0,) * (1 + len(shape)), dtype))


def to_planes(array, threads=1, frames_per_task=None, **options):
    """Lazy (y, cb, cr) of a Dask array of frames.

    array: a uint8 dask.array of shape (n, h, w, 3), or (h, w, 3) for one
        frame, or with 4 channels (layout= says which are R, G and B).  Any
        chunks do, since every pixel converts on its own; a channel axis
        split over chunks is joined first.  Chunks of whole frames,
        (k, h, w, 3), are the usual choice.
    threads: threads per chunk, as for rgb2ycbcr.to_planes; the default, 1,
        leaves the parallelism to Dask.
    frames_per_task: the frames one task converts.  Chunks of fewer frames
        that follow each other on the frame axis are converted together,
        into one chunk of planes; larger chunks are left whole.  By default
        as many frames as make 64 MiB of pixels (10 of 1920x1080 RGB), since fewer
        leave a cluster's workers waiting on its scheduler.
    options: further keyword arguments of rgb2ycbcr.to_planes (layout=),
        passed to it.

    Returns three dask arrays of shape (n, h, w) (or (h, w)): views of the
    planes of stacked_planes, split without copying.  Each chunk converts
    once however many of them are used; to reduce or write the planes in the
    conversion's own task, use stacked_planes or map_frames.
    """
    planes = stacked_planes(array, threads, frames_per_task, **options)
    return tuple(_plane(planes, k, name) for k, name in enumerate(("y", "cb", "cr")))


def _plane(planes, k, name):
    """Plane k of stacked planes, each chunk a view of the chunk it is in.

    Not planes[k], whose getitem copies a slice of less than half of its
    chunk so as to free the rest: here the three planes are one allocation
    by design, and a copy would cost as much as converting them."""
    name = f"{name}-{planes.name}"
    graph = {(name,) + key[2:]: (operator.getitem, key, k) for key in dask.core.flatten(planes.__dask_keys__())}
    layers = dask.highlevelgraph.HighLevelGraph.from_collections(name, graph, dependencies=[planes])
    return dask.array.Array(layers, name, planes.chunks[1:], meta=numpy.empty((0,) * (planes.ndim - 1), numpy.uint8))
