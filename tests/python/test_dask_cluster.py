"""The README's cluster recipe as written, on loopback: dask-scheduler, three
dask-worker processes and a Client("tcp://127.0.0.1:PORT"); the planes made
there against local calls, and frames a second per worker printed."""
import json
import os
import signal
import subprocess
import time

import dask.array
import distributed
import numpy
import pytest

import formula
import rgb2ycbcr
import rgb2ycbcr.dask

WORKERS = 3
LOOPBACK = ["--host", "127.0.0.1", "--no-dashboard"]
WAIT = 300  # seconds that any step may take before the test fails


def computed(client, collection):
    return client.compute(collection).result(timeout=WAIT)


def stop(processes):
    """Ends the processes started here, by pid: each closes what it started."""
    for process in processes:
        if process.poll() is None:
            os.kill(process.pid, signal.SIGTERM)
    for process in processes:
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    folder = tmp_path_factory.mktemp("cluster")
    address_file = folder / "scheduler.json"
    started = []

    def start(*command):
        log = open(folder / f"{command[0]}-{len(started)}.log", "w")
        started.append(subprocess.Popen(command, cwd=folder, stdout=log, stderr=subprocess.STDOUT))

    try:
        start("dask-scheduler", *LOOPBACK, "--port", "0", "--dashboard-address", "127.0.0.1:0", "--scheduler-file", str(address_file))
        deadline = time.monotonic() + WAIT
        while not address_file.exists() or not address_file.read_text().strip():
            assert started[0].poll() is None, (folder / "dask-scheduler-0.log").read_text()
            assert time.monotonic() < deadline, f"the scheduler wrote no address within {WAIT} s"
            time.sleep(0.1)
        address = json.loads(address_file.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:")
        for _ in range(WORKERS):
            start("dask-worker", address, *LOOPBACK, "--nthreads", "1")
        with distributed.Client(address, timeout=60) as client:
            client.wait_for_workers(WORKERS, timeout=WAIT)
            yield client
    finally:
        stop(started[1:])
        stop(started[:1])


def test_the_workers_are_ours_on_loopback(client):
    workers = client.scheduler_info()["workers"]
    assert len(workers) == WORKERS
    assert all(address.startswith("tcp://127.0.0.1:") for address in workers)


@pytest.mark.parametrize("chunk, frames_per_task", [(1, None), (1, 1), (3, 4), (8, None)])
def test_planes_on_the_workers_are_the_local_ones(client, chunk, frames_per_task):
    frames = formula.frame((12, 36, 50, 3), seed=31)
    held = client.persist(dask.array.from_array(frames, chunks=(chunk, 36, 50, 3)))
    planes = rgb2ycbcr.dask.to_planes(held, frames_per_task=frames_per_task)
    for plane, want in zip(planes, formula.planes(frames)):
        numpy.testing.assert_array_equal(computed(client, plane), want)
    stacked = computed(client, rgb2ycbcr.dask.stacked_planes(held, frames_per_task=frames_per_task))
    numpy.testing.assert_array_equal(stacked, numpy.stack(formula.planes(frames)))


def test_frames_a_second_per_worker(client):
    """Reported, not held to a figure: the machine is shared."""

    def largest_y_and_cr(planes):  # nested, so sent by value: the workers cannot import this file
        return planes[0].max(), planes[2].max()

    h, w = 1080, 1920
    per_task = rgb2ycbcr.dask.TASK_BYTES // (3 * h * w)
    frames = per_task * WORKERS  # a task each, on the frames it holds
    made = dask.array.random.RandomState(32).randint(
        0, 256, (frames, h, w, 3), chunks=(per_task, h, w, 3), dtype=numpy.uint8
    )
    made = client.persist(made)
    distributed.wait(made, timeout=WAIT)
    y, _, cr = rgb2ycbcr.to_planes(computed(client, made))
    ways = {
        "stacked_planes": lambda: rgb2ycbcr.dask.stacked_planes(made)[::2].max(axis=(1, 2, 3)),
        "map_frames": lambda: rgb2ycbcr.dask.map_frames(largest_y_and_cr, made, numpy.uint8, (2,)).max(axis=0),
    }
    for way, largest in ways.items():
        start = time.perf_counter()
        got = computed(client, largest())
        seconds = time.perf_counter() - start
        assert list(got) == [y.max(), cr.max()]
        print(f"{WORKERS} workers, {way}: {frames / seconds:.1f} frames of {w}x{h} a second,"
              f" {frames / seconds / WORKERS:.1f} a worker (the first computation)")
