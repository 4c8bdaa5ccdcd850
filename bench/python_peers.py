#!/usr/bin/python3
"""The Python module beside the conversions Python users reach for: OpenCV's
cvtColor, Pillow's convert("YCbCr") and scikit-image's rgb2ycbcr, in Mpix/s
at 1920x1080 and 3840x2160, and each one's largest difference from the
BT.601 limited-range formula; then frames a second through Dask, on two
local worker processes against one process alone.

usage: python_peers.py [--repetitions N] [--no-dask]
(with the module on PYTHONPATH; scripts/bench runs it on the host build)

Each contender runs N times per size, in random order among the others;
its line gives the median and the fastest, and the ratios are taken
between the fastest, within this one run.
"""
import argparse
import random
import statistics
import sys
import time

import numpy

import rgb2ycbcr

SIZES = [(1920, 1080), (3840, 2160)]


def formula(rgb):
    """The real-number BT.601 limited-range formula, rounded once."""
    r, g, b = (rgb[..., k].astype(numpy.float64) for k in range(3))
    y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255
    cb = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255
    cr = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255
    return [numpy.clip(numpy.rint(p), 0, 255) for p in (y, cb, cr)]


def contenders(rgb):
    """name -> (convert, threads, planes of the result as y, cb, cr or None)."""
    h, w, _ = rgb.shape
    given = numpy.empty((3, h, w), numpy.uint8)
    found = {
        "rgb2ycbcr": (lambda: rgb2ycbcr.to_planes(rgb), "1", lambda r: r),
        "rgb2ycbcr, auto threads": (lambda: rgb2ycbcr.to_planes(rgb, 0), "auto", None),
        "rgb2ycbcr, given planes": (lambda: rgb2ycbcr.to_planes(rgb, out=given), "1", None),
        # What the module spares its callers: three planes of their own,
        # each a fresh allocation that faults its pages in on every call.
        "rgb2ycbcr, 3 fresh planes": (
            lambda: rgb2ycbcr.to_planes(rgb, out=[numpy.empty((h, w), numpy.uint8) for _ in range(3)]),
            "1",
            None,
        ),
    }
    missing = []
    try:
        import cv2

        def opencv(threads):
            def convert():
                cv2.setNumThreads(threads)
                return cv2.cvtColor(rgb, cv2.COLOR_RGB2YCrCb)

            return convert

        # YCrCb: Y, then Cr, then Cb.
        found["opencv cvtColor"] = (opencv(1), "1", lambda r: (r[..., 0], r[..., 2], r[..., 1]))
        found["opencv cvtColor, its threads"] = (opencv(cv2.getNumberOfCPUs()), "auto", None)
    except ImportError:
        missing.append("opencv (python3-opencv)")
    try:
        import PIL.Image

        found["pillow convert"] = (
            lambda: PIL.Image.fromarray(rgb).convert("YCbCr"),
            "1",
            lambda r: numpy.moveaxis(numpy.asarray(r), -1, 0),
        )
    except ImportError:
        missing.append("Pillow (python3-pil)")
    try:
        import skimage.color

        found["scikit-image rgb2ycbcr"] = (
            lambda: skimage.color.rgb2ycbcr(rgb),
            "1",
            lambda r: numpy.moveaxis(numpy.clip(numpy.rint(r), 0, 255), -1, 0),
        )
    except ImportError:
        missing.append("scikit-image (python3-skimage)")
    return found, missing


def measure(size, repetitions):
    w, h = size
    rgb = numpy.random.default_rng(1).integers(0, 256, (h, w, 3), dtype=numpy.uint8)
    found, missing = contenders(rgb)
    want = formula(rgb)
    times = {name: [] for name in found}
    order = [name for name in found for _ in range(repetitions)]
    random.Random(2).shuffle(order)
    for name in found:  # once each before timing: imports, first allocations
        found[name][0]()
    for name in order:
        start = time.perf_counter()
        found[name][0]()
        times[name].append(time.perf_counter() - start)
    rate = {name: w * h / 1e6 / min(t) for name, t in times.items()}
    median = {name: w * h / 1e6 / statistics.median(t) for name, t in times.items()}
    differs = {}
    for name, (convert, _, planes) in found.items():
        if planes:
            got = planes(convert())
            differs[name] = max(int(numpy.abs(numpy.asarray(g, numpy.float64) - f).max()) for g, f in zip(got, want))
    one_thread_peers = [n for n, c in found.items() if c[1] == "1" and not n.startswith("rgb2ycbcr")]
    best_peer = max(one_thread_peers, key=rate.get, default=None)

    print(f"\n{w}x{h} pixels: Mpix/s over {repetitions} repetitions; ratios of the fastest")
    print(f"  {'contender':30} {'threads':>7} {'median':>9} {'fastest':>9} {'/best peer':>10} {'max diff':>8}")
    for name in sorted(found, key=lambda n: -rate[n]):
        ratio = f"{rate[name] / rate[best_peer]:10.2f}" if best_peer else f"{'':10}"
        diff = f"{differs[name]:8d}" if name in differs else ""
        print(f"  {name:30} {found[name][1]:>7} {median[name]:9.1f} {rate[name]:9.1f} {ratio} {diff}")
    if missing:
        print("  not measured, not installed: " + ", ".join(missing))
    return rate.get("rgb2ycbcr", 0) / rate[best_peer] if best_peer else None, best_peer


def dask_figures(frames, size):
    """Frames a second: one process converting a list of frames, and two
    local worker processes converting a Dask array of the same frames, with
    the planes left on the workers (reduced to a sum) and gathered back."""
    import dask.array
    import distributed

    import rgb2ycbcr.dask

    w, h = size
    print(f"\nDask: {frames} frames of {w}x{h}, frames a second (the best of 3)")
    local = numpy.random.default_rng(3).integers(0, 256, (frames, h, w, 3), dtype=numpy.uint8)

    def best(run):
        t = []
        for _ in range(3):
            start = time.perf_counter()
            run()
            t.append(time.perf_counter() - start)
        return frames / min(t)

    def stream():
        for f in local:
            rgb2ycbcr.to_planes(f)

    rows = [
        ("one process, frame by frame, each dropped", stream),
        ("one process, frame by frame, all kept", lambda: [rgb2ycbcr.to_planes(f) for f in local]),
        ("one process, the batch in one call", lambda: rgb2ycbcr.to_planes(local)),
    ]
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, host="127.0.0.1", dashboard_address=None
    ) as cluster, distributed.Client(cluster) as client:
        # Frames made on the workers, a chunk a frame, and kept there.
        made = dask.array.random.randint(0, 256, (frames, h, w, 3), chunks=(1, h, w, 3), dtype=numpy.uint8)
        made = client.persist(made.astype(numpy.uint8))
        distributed.wait(made)
        y, cb, cr = rgb2ycbcr.dask.to_planes(made)
        sent = dask.array.from_array(local, chunks=(1, h, w, 3))
        rows += [
            # A pixel of each frame's planes back: the conversion and the
            # scheduling, without the transfer.
            ("2 workers, frames there, a pixel back", lambda: client.compute([y[:, 0, 0], cr[:, 0, 0]], sync=True)),
            ("2 workers, frames there, planes back", lambda: client.compute([y, cb, cr], sync=True)),
            (
                "2 workers, frames sent from here, planes back",
                lambda: client.compute(list(rgb2ycbcr.dask.to_planes(sent)), sync=True),
            ),
        ]
        for name, run in rows:
            print(f"  {name:48} {best(run):8.1f}")

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repetitions", type=int, default=30)
    parser.add_argument("--no-dask", action="store_true", help="leave out the Dask figures")
    args = parser.parse_args()
    print(f"rgb2ycbcr {rgb2ycbcr.__version__}, path {rgb2ycbcr.path()}")
    goal = None
    for size in SIZES:
        ratio, peer = measure(size, args.repetitions)
        if size == (1920, 1080) and ratio:
            goal = (ratio, peer)
    if goal:
        ratio, peer = goal
        verdict = "met" if ratio >= 3 else "not met"
        print(f"\ngoal: rgb2ycbcr on one thread 3x the fastest peer on one thread ({peer}) at 1920x1080:"
              f" {ratio:.2f}x, {verdict}")
    if not args.no_dask:
        try:
            import distributed  # noqa: F401
        except ImportError:
            print("\nDask: not measured, python3-distributed not installed")
        else:
            dask_figures(100, (1920, 1080))


if __name__ == "__main__":
    sys.exit(main())
