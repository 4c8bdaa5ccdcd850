"""Python threads converting side by side: each gets the bytes that one
thread alone gets.  The ratio of the two timings is printed, not held to
a figure: the machines are shared.  ctest takes it alone, so that the
processors are free for it."""
import os
import threading
import time

import numpy
import pytest

import formula
import rgb2ycbcr


def test_four_threads_convert_side_by_side():
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("one processor: threads cannot run side by side")
    rgb = formula.frame((1080, 1920, 3), seed=14)
    outs = [numpy.zeros((3, 1080, 1920), numpy.uint8) for _ in range(4)]
    calls = 12

    def convert(out):
        for _ in range(calls):
            rgb2ycbcr.to_planes(rgb, out=out)

    def alone():
        start = time.perf_counter()
        for out in outs:
            convert(out)
        return time.perf_counter() - start

    def together():
        workers = [threading.Thread(target=convert, args=(out,)) for out in outs]
        start = time.perf_counter()
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        return time.perf_counter() - start

    want = rgb2ycbcr.to_planes(rgb)
    # The same work on one thread and on four, the best of a few rounds as
    # other tenants come and go.
    best = max(alone() / together() for _ in range(3))
    print(f"four threads convert {best:.2f} times as fast as one")
    for out in outs:
        assert numpy.array_equal(out, want)
