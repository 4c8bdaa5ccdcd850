#!/usr/bin/python3
"""The Python module beside the conversions Python users reach for: OpenCV's
cvtColor, Pillow's convert("YCbCr") and scikit-image's rgb2ycbcr, in Mpix/s
at 1920x1080 and 3840x2160, and each one's largest difference from the
BT.601 limited-range formula; then frames a second through Dask, on local
clusters of 2 and 3 worker processes against one process doing the same
work (the largest Y and Cr of every frame).

usage: python_peers.py [--repetitions N] [--no-dask | --dask-only] [--frames N]
                       [--workers N...] [--breakdown]
(with the module on PYTHONPATH; scripts/bench runs it on the host build)

Each contender runs N times per size, in random order among the others;
its line gives the median and the fastest, and the ratios are taken
between the fastest, within this one run.  On Dask (at most 5 repetitions)
every repetition makes its frames anew on the workers, under keys of their
own, and times its first computation, so that nothing the scheduler still
holds can answer; --breakdown then prints, from Dask's task stream, each
kind of task's compute and transfer time and how busy the workers were.
"""
import argparse
import contextlib
import random
import statistics
import sys
import tempfile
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


def one_process(local, frames_per_call):
    """Seconds for one process to convert the frames, frames_per_call at a
    time, and to take the largest Y and Cr: what the cluster rows do."""
    start = time.perf_counter()
    y_max = cr_max = 0
    for first in range(0, len(local), frames_per_call):
        y, _, cr = rgb2ycbcr.to_planes(local[first : first + frames_per_call])
        y_max, cr_max = max(y_max, int(y.max())), max(cr_max, int(cr.max()))
    return time.perf_counter() - start


def copy_frames(local):
    """Seconds for one process to copy the frames' bytes into one buffer
    frame after frame: memcpy's figure in this run, the yardstick."""
    into = numpy.empty_like(local[0])
    start = time.perf_counter()
    for frame in local:
        numpy.copyto(into, frame)
    return time.perf_counter() - start


def largest_y_and_cr(planes):
    return planes[0].max(), planes[2].max()


def on_cluster(client, shape, chunk, seed, frames_per_task=None, how="planes", stream=None):
    """Seconds of the first computation of the largest Y and Cr of frames
    made and held on the workers in chunks of `chunk` frames, on keys of
    their own (a new persist), so that nothing the scheduler still holds
    can answer.  how: "planes" reduces to_planes's Y and Cr, "stacked" the
    stacked planes in the conversion's own task, "frames" each frame as it
    converts (map_frames), "a pixel" a pixel of each chunk alone."""
    import dask.array
    import distributed

    made = dask.array.random.RandomState(seed).randint(
        0, 256, shape, chunks=(chunk,) + shape[1:], dtype=numpy.uint8
    )
    made = client.persist(made)
    distributed.wait(made)
    with stream or contextlib.nullcontext():
        start = time.perf_counter()
        client.compute(reduction(made, chunk, frames_per_task, how), sync=True)
        seconds = time.perf_counter() - start
    # The frames are dropped before the next repetition makes its own, so
    # that their freeing on the workers falls in no timing.
    del made
    deadline = time.monotonic() + 60
    while client.run_on_scheduler(scheduler_tasks) and time.monotonic() < deadline:
        time.sleep(0.01)
    return seconds


def reduction(made, chunk, frames_per_task, how):
    import rgb2ycbcr.dask

    if how == "stacked":
        planes = rgb2ycbcr.dask.stacked_planes(made, frames_per_task=frames_per_task)
        return planes[::2].max(axis=(1, 2, 3))  # Y and Cr, a view
    if how == "a pixel":  # a task a chunk, as many, and no conversion: Dask's own cost
        return made[::chunk, 0, 0, 0].max()
    if how == "frames":
        return rgb2ycbcr.dask.map_frames(largest_y_and_cr, made, numpy.uint8, (2,), frames_per_task=frames_per_task).max(axis=0)
    y, _, cr = rgb2ycbcr.dask.to_planes(made, frames_per_task=frames_per_task)
    return [y.max(), cr.max()]


def scheduler_tasks(dask_scheduler):
    return len(dask_scheduler.tasks)


def breakdown(stream, seconds, workers):
    """Where the workers' time went, from Dask's task stream: per kind of
    task, the tasks and their compute and transfer time."""
    import dask.utils

    kinds = {}
    for task in stream.data:
        kind = dask.utils.key_split(task["key"])
        count, spent = kinds.get(kind, (0, {}))
        for part in task["startstops"]:
            spent[part["action"]] = spent.get(part["action"], 0) + part["stop"] - part["start"]
        kinds[kind] = (count + 1, spent)
    busy = sum(sum(spent.values()) for _, spent in kinds.values())
    lines = [f"      {kind}: {count} tasks, " + ", ".join(f"{a} {1e3 * t / count:.2f} ms" for a, t in spent.items()) + " a task"
             for kind, (count, spent) in sorted(kinds.items())]
    lines.append(f"      workers busy {100 * busy / (seconds * workers):.0f} % of {workers} x {1e3 * seconds:.0f} ms")
    return lines


def dask_figures(frames, size, repetitions, worker_counts, show_breakdown):
    """Frames a second on local clusters of worker processes (one thread
    each) against one process doing the same work, every repetition on
    fresh keys and timed on its first computation."""
    import distributed

    import rgb2ycbcr.dask

    w, h = size
    shape = (frames, h, w, 3)
    default = max(1, rgb2ycbcr.dask.TASK_BYTES // (3 * w * h))
    print(f"\nDask: {frames} frames of {w}x{h}, the largest Y and Cr of all; frames a second, median and fastest"
          f" of {repetitions}, each repetition on fresh keys (a new persist of the frames) and its first computation")
    local = numpy.random.default_rng(3).integers(0, 256, shape, dtype=numpy.uint8)
    rows = {f"one process, {n} frame{'s' if n > 1 else ''} a call": (one_process, n) for n in sorted({1, 8, 32, default})}
    results = {name: [] for name in rows}
    order = [name for name in rows for _ in range(repetitions)]
    random.Random(4).shuffle(order)
    for name in rows:
        rows[name][0](local[:4], rows[name][1])
    for name in order:
        results[name].append(rows[name][0](local, rows[name][1]))
    copied = [copy_frames(local) for _ in range(repetitions)]
    del local
    alone = max(frames / min(t) for t in results.values())

    def report(name, times, workers=None):
        fastest, median = frames / min(times), frames / statistics.median(times)
        ratio = f"{fastest / alone:7.2f}" if workers else f"{'':7}"
        per_worker = f"{fastest / workers:9.1f}" if workers else f"{'':9}"
        print(f"  {name:66} {median:8.1f} {fastest:8.1f} {ratio} {per_worker}")

    print(f"  {'':66} {'median':>8} {'fastest':>8} {'/alone':>7} {'a worker':>9}")
    for name, times in results.items():
        report(name, times)
    report("one process, memcpy of each frame (3 bytes a pixel)", copied)
    goals = {}
    for workers in worker_counts:
        cases = {
            f"{workers} workers, chunks of 1 frame, a task a frame": (1, 1, "planes"),
            f"{workers} workers, chunks of 1 frame, default ({default} a task)": (1, None, "planes"),
            f"{workers} workers, chunks of 8 frames, default": (8, None, "planes"),
            f"{workers} workers, chunks of 32 frames, default": (32, None, "planes"),
            f"{workers} workers, chunks of {default} frames, default": (default, None, "planes"),
            f"{workers} workers, chunks of {default} frames, stacked, reduced": (default, None, "stacked"),
            f"{workers} workers, chunks of 1 frame, map_frames": (1, None, "frames"),
            f"{workers} workers, chunks of {default} frames, map_frames": (default, None, "frames"),
            f"{workers} workers, chunks of 1 frame, a pixel of each, no conversion": (1, None, "a pixel"),
            f"{workers} workers, chunks of {default} frames, a pixel of each, no conversion": (default, None, "a pixel"),
        }
        with tempfile.TemporaryDirectory() as scratch, distributed.LocalCluster(
            n_workers=workers, threads_per_worker=1, host="127.0.0.1", dashboard_address=":0", local_directory=scratch
        ) as cluster, distributed.Client(cluster) as client:
            client.run(lambda: __import__("rgb2ycbcr.dask"))
            on_cluster(client, (2 * workers,) + shape[1:], 1, seed=0)
            times = {name: [] for name in cases}
            order = [name for name in cases for _ in range(repetitions)]
            random.Random(5).shuffle(order)
            for seed, name in enumerate(order, 1):
                chunk, per_task, how = cases[name]
                times[name].append(on_cluster(client, shape, chunk, seed, per_task, how))
            for name, t in times.items():
                report(name, t, workers)
            goals[workers] = {
                "to_planes": frames / min(times[f"{workers} workers, chunks of 1 frame, default ({default} a task)"]) / alone,
                "map_frames": frames / min(times[f"{workers} workers, chunks of 1 frame, map_frames"]) / alone,
            }
            if show_breakdown:
                for name, (chunk, per_task, how) in cases.items():
                    stream = distributed.get_task_stream(client)
                    seconds = on_cluster(client, shape, chunk, 10**6 + chunk, per_task, how, stream)
                    print(f"    {name}, once more:")
                    print("\n".join(breakdown(stream, seconds, workers)))
    for workers, want in ((2, 1.6), (3, 2.2)):
        for way, ratio in goals.get(workers, {}).items():
            verdict = "met" if ratio >= want else "not met"
            print(f"goal: {workers} workers {want}x the fastest one process, chunks of 1 frame, {way} at its default:"
                  f" {ratio:.2f}x, {verdict}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repetitions", type=int, default=30)
    parser.add_argument("--no-dask", action="store_true", help="leave out the Dask figures")
    parser.add_argument("--dask-only", action="store_true", help="the Dask figures alone")
    parser.add_argument("--frames", type=int, default=192, help="frames of 1920x1080 for the Dask figures")
    parser.add_argument("--workers", type=int, nargs="+", default=[2, 3], help="the local clusters' sizes")
    parser.add_argument("--breakdown", action="store_true", help="where the workers' time goes, per kind of task")
    args = parser.parse_args()
    print(f"rgb2ycbcr {rgb2ycbcr.__version__}, path {rgb2ycbcr.path()}")
    goal = None
    for size in [] if args.dask_only else SIZES:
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
            dask_figures(args.frames, (1920, 1080), min(args.repetitions, 5), args.workers, args.breakdown)


if __name__ == "__main__":
    sys.exit(main())
