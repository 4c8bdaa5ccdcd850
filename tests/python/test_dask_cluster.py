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
        deadline = time.monotonic() + 60
        while not address_file.exists() or not address_file.read_text().strip():
            assert started[0].poll() is None, (folder / "dask-scheduler-0.log").read_text()
            assert time.monotonic() < deadline, "the scheduler wrote no address within 60 s"
            time.sleep(0.1)
        address = json.loads(address_file.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:")
        for _ in range(WORKERS):
            start("dask-worker", address, *LOOPBACK, "--nthreads", "1")
        with distributed.Client(address, timeout=60) as client:
            client.wait_for_workers(WORKERS, timeout=120)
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
    for got, want in zip(client.compute(list(planes), sync=True), formula.planes(frames)):
        numpy.testing.assert_array_equal(got, want)
    stacked = client.compute(rgb2ycbcr.dask.stacked_planes(held, frames_per_task=frames_per_task), sync=True)
    numpy.testing.assert_array_equal(stacked, numpy.stack(formula.planes(frames)))


def test_frames_a_second_per_worker(client):
    """Reported, not held to a figure: the machine is shared."""
    h, w = 1080, 1920
    per_task = rgb2ycbcr.dask.TASK_BYTES // (3 * h * w)
    frames = per_task * WORKERS  # a task each, on the frames it holds
    made = dask.array.random.RandomState(32).randint(
        0, 256, (frames, h, w, 3), chunks=(per_task, h, w, 3), dtype=numpy.uint8
    )
    made = client.persist(made)
    distributed.wait(made)
    planes = rgb2ycbcr.dask.stacked_planes(made)
    start = time.perf_counter()
    largest = client.compute(planes[::2].max(axis=(1, 2, 3)), sync=True)
    seconds = time.perf_counter() - start
    y, _, cr = rgb2ycbcr.to_planes(made.compute())
    assert list(largest) == [y.max(), cr.max()]
    print(f"\n{WORKERS} workers: {frames / seconds:.1f} frames of {w}x{h} a second,"
          f" {frames / seconds / WORKERS:.1f} a worker (first computation, fresh keys)")
