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
the others are still converted; the status is then 1.  Names reach the
terminal escaped as rgb2ycbcr escapes them, and each output has the mode
rgb2ycbcr gives it: the replaced file's, or what the umask leaves.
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


def printable(text):
    """Text as the command shows it: C0, DEL and C1 controls escaped (C1 as
    UTF-8 or as bare bytes), printable UTF-8 kept; bytes, for the terminal."""
    data, out, at = os.fsencode(text), bytearray(), 0
    while at < len(data):
        byte = data[at]
        length = 2 if 0xC2 <= byte <= 0xDF else 3 if 0xE0 <= byte <= 0xEF else 4 if 0xF0 <= byte <= 0xF4 else 1
        try:
            char = data[at : at + length].decode() if length > 1 else None
        except UnicodeDecodeError:
            char = None
        if char is not None and ord(char) > 0x9F:
            out += data[at : at + length]
            at += length
            continue
        if char is not None:  # a C1 control in UTF-8
            out += b"".join(b"\\x%02x" % b for b in data[at : at + length])
            at += length
            continue
        if byte in b"\n\t":
            out += b"\\n" if byte == 0x0A else b"\\t"
        elif byte < 0x20 or 0x7F <= byte <= 0x9F:
            out += b"\\x%02x" % byte
        else:
            out.append(byte)
        at += 1
    return bytes(out)


def say(stream, *parts):
    """A line of text and names, each escaped as the command escapes them."""
    stream.flush()
    stream.buffer.write(b"".join(printable(p) if isinstance(p, str) else p for p in parts) + b"\n")
    stream.buffer.flush()


def mode_for(target):
    """The mode the command gives its output: the replaced file's permission
    bits (never setuid or setgid), or what the umask leaves of 0666."""
    try:
        return os.stat(target).st_mode & 0o777
    except FileNotFoundError:
        mask = os.umask(0)
        os.umask(mask)
        return 0o666 & ~mask


def convert_picture(source, target):
    """Converts one picture, on a worker: the target, and None; or None and
    why the picture failed, as a value, since a failed task has the worker
    log a block of its own before the client can say a word."""
    try:
        return write_picture(source, target), None
    except Exception as error:
        return None, str(error)


def write_picture(source, target):
    """The file appears whole or not at all, and no temporary file is left
    whichever step fails."""
    with PIL.Image.open(source) as image:
        data = y4m(numpy.asarray(image.convert("RGB")))
    descriptor, part = tempfile.mkstemp(dir=os.path.dirname(target), prefix=".convert-")
    try:
        with os.fdopen(descriptor, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
            os.fchmod(out.fileno(), mode_for(target))
        os.replace(part, target)
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(part)
        raise
    return target


def pictures(folder):
    readable = PIL.Image.registered_extensions()
    return sorted(p for p in folder.iterdir() if p.is_file() and p.suffix.lower() in readable)


def worker_count(text):
    """--workers N: a cluster of no workers would wait for ever."""
    try:
        count = int(text)
    except ValueError:
        count = 0
    if count < 1:
        raise argparse.ArgumentTypeError(f"takes a number of workers from 1 up, not {text!r}")
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a running cluster's scheduler")
    where.add_argument("--workers", type=worker_count, default=2, metavar="N", help="worker processes of a local cluster")
    parser.add_argument("input", type=pathlib.Path)
    parser.add_argument("output", type=pathlib.Path)
    args = parser.parse_args()

    sources = pictures(args.input)
    targets = [args.output / (p.stem + ".y4m") for p in sources]
    if len(set(targets)) < len(targets):
        twins = sorted({t.name for t in targets if targets.count(t) > 1})
        say(sys.stderr, "convert_folder.py: pictures of one name would overwrite each other: ", ", ".join(twins))
        return 1
    args.output.mkdir(parents=True, exist_ok=True)

    if args.scheduler:
        cluster, client = contextlib.nullcontext(), distributed.Client(args.scheduler)
    else:
        # The scheduler's web server on a free port: None would still take 8787.
        cluster = distributed.LocalCluster(
            n_workers=args.workers, threads_per_worker=1, host="127.0.0.1", dashboard_address=":0"
        )
        client = distributed.Client(cluster)
    failed = 0
    with cluster, client:  # the client closes first
        tasks = client.map(convert_picture, [str(p) for p in sources], [str(t) for t in targets], pure=False)
        names = {task.key: source for task, source in zip(tasks, sources)}
        for task in distributed.as_completed(tasks):
            written, error = (None, str(task.exception())) if task.status == "error" else task.result()
            if error is not None:
                failed += 1
                say(sys.stderr, "convert_folder.py: ", str(names[task.key]), ": ", error)
            else:
                say(sys.stdout, str(names[task.key]), " -> ", written)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
