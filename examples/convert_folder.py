#!/usr/bin/python3
"""Converts every picture of a folder to a 4:4:4 .y4m file on a Dask cluster,
one task per picture.

usage: convert_folder.py [--scheduler ADDRESS | --workers N] INPUT OUTPUT

Pictures are the files of INPUT that Pillow reads by their extension (PNG,
JPEG, Netpbm, TIFF, ...); each becomes OUTPUT/NAME.y4m, limited range, with
the exact bytes of rgb2ycbcr.to_planes.  Without --scheduler the program
starts a cluster of N worker processes (2 by default) on this machine; with
it, it uses the cluster whose scheduler listens there, e.g.
tcp://10.0.0.5:8786.  The workers read and write the folders by their
paths, so on a cluster of several machines both must be the same folders on
each (a shared file system).  A picture that cannot be read is named and
the others are still converted; the status is then 1.
"""
import argparse
import contextlib
import os
import pathlib
import sys
import tempfile

import distributed
import numpy
import PIL.Image

import rgb2ycbcr


def y4m(rgb):
    """A one-frame y4m stream of an (h, w, 3) uint8 picture."""
    y, cb, cr = rgb2ycbcr.to_planes(rgb)
    h, w = y.shape
    return rgb2ycbcr.y4m_header(w, h) + b"FRAME\n" + y.base.tobytes()  # the three planes lie one after another


def convert_picture(source, target):
    """Converts one picture, on a worker; the file appears whole or not at all."""
    with PIL.Image.open(source) as image:
        data = y4m(numpy.asarray(image.convert("RGB")))
    folder = os.path.dirname(target)
    with tempfile.NamedTemporaryFile(dir=folder, prefix=".convert-", delete=False) as part:
        try:
            part.write(data)
            part.flush()
            os.fsync(part.fileno())
        except BaseException:
            os.unlink(part.name)
            raise
    os.chmod(part.name, 0o644)
    os.replace(part.name, target)
    return target


def pictures(folder):
    readable = PIL.Image.registered_extensions()
    return sorted(p for p in folder.iterdir() if p.is_file() and p.suffix.lower() in readable)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a running cluster's scheduler")
    where.add_argument("--workers", type=int, default=2, metavar="N", help="worker processes of a local cluster")
    parser.add_argument("input", type=pathlib.Path)
    parser.add_argument("output", type=pathlib.Path)
    args = parser.parse_args()

    sources = pictures(args.input)
    targets = [args.output / (p.stem + ".y4m") for p in sources]
    if len(set(targets)) < len(targets):
        twins = sorted({t.name for t in targets if targets.count(t) > 1})
        sys.exit(f"convert_folder.py: pictures of one name would overwrite each other: {', '.join(twins)}")
    args.output.mkdir(parents=True, exist_ok=True)

    if args.scheduler:
        cluster, client = contextlib.nullcontext(), distributed.Client(args.scheduler)
    else:
        cluster = distributed.LocalCluster(
            n_workers=args.workers, threads_per_worker=1, host="127.0.0.1", dashboard_address=None
        )
        client = distributed.Client(cluster)
    failed = 0
    with cluster, client:  # the client closes first
        tasks = client.map(convert_picture, [str(p) for p in sources], [str(t) for t in targets], pure=False)
        names = {task.key: source for task, source in zip(tasks, sources)}
        for task in distributed.as_completed(tasks):
            if task.status == "error":
                failed += 1
                print(f"convert_folder.py: {names[task.key]}: {task.exception()}", file=sys.stderr)
            else:
                print(f"{names[task.key]} -> {task.result()}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
