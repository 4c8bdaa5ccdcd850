#!/usr/bin/python3
"""Converts frames on a Dask cluster and keeps the planes there: each task
writes its frames to a .y4m file and sends back only each frame's mean Y.

usage: frames_on_workers.py [--scheduler ADDRESS | --workers N] [--frames N] [--size WxH]
                            [--frames-per-task K] OUTPUT

The frames are pseudo-random, made on the workers (where a program of one's
own would read them, e.g. with dask.array.from_zarr).  Each chunk of planes
becomes OUTPUT/frames-FIRST-LAST.y4m (4:4:4, limited range), written by the
worker that converted it, in the conversion's own task: the planes never
cross the network.  Without --scheduler the program starts N worker
processes (2 by default) on this machine; on a cluster of several machines
OUTPUT must be a folder that every worker reaches at the same path.
"""
import argparse
import os
import pathlib
import sys

import dask.array
import distributed
import numpy

import rgb2ycbcr
import rgb2ycbcr.dask


def frames(count, width, height, seed=1):
    """Frames of pseudo-random RGB, made where they are computed."""
    shape = (count, height, width, 3)
    return dask.array.random.RandomState(seed).randint(0, 256, shape, chunks=(1,) + shape[1:], dtype=numpy.uint8)


def write_chunk(planes, folder, block_info=None):
    """On a worker: a chunk's planes (3, k, h, w) to a y4m file; the mean Y
    of each of its frames back, (k,)."""
    first, last = block_info[0]["array-location"][1]
    _, _, h, w = planes.shape
    path = os.path.join(folder, f"frames-{first:06d}-{last - 1:06d}.y4m")
    with open(path + ".part", "wb") as out:
        out.write(rgb2ycbcr.y4m_header(w, h))
        for frame in range(planes.shape[1]):
            out.write(b"FRAME\n")
            for plane in planes[:, frame]:  # views: written as they lie
                out.write(plane)
    os.replace(path + ".part", path)
    return planes[0].mean(axis=(1, 2))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a running cluster's scheduler")
    where.add_argument("--workers", type=int, default=2, metavar="N", help="worker processes of a local cluster")
    parser.add_argument("--frames", type=int, default=40)
    parser.add_argument("--size", default="1920x1080", metavar="WxH")
    parser.add_argument("--frames-per-task", type=int, metavar="K", help="by default, as many as make 64 MiB")
    parser.add_argument("output", type=pathlib.Path)
    args = parser.parse_args()
    width, height = (int(n) for n in args.size.split("x"))
    args.output.mkdir(parents=True, exist_ok=True)

    if args.workers < 1 or args.frames < 1:
        parser.error("--workers and --frames take 1 or more")
    if args.scheduler:
        client = distributed.Client(args.scheduler)
    else:  # a cluster of its own, which closes with its client; its web server on a free port
        client = distributed.Client(n_workers=args.workers, threads_per_worker=1, host="127.0.0.1", dashboard_address=":0")
    with client:
        planes = rgb2ycbcr.dask.stacked_planes(frames(args.frames, width, height), frames_per_task=args.frames_per_task)
        means = planes.map_blocks(write_chunk, str(args.output), drop_axis=[0, 2, 3], dtype=numpy.float64)
        for frame, mean in enumerate(means.compute()):
            print(f"frame {frame}: mean Y {mean:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
