"""The conversion on a Dask cluster of two worker processes on this machine:
the Dask form of to_planes and the folder example, each against local calls."""
import os
import pathlib
import subprocess
import sys

import dask
import dask.array
import dask.base
import dask.core
import distributed
import numpy
import PIL.Image
import pytest

import formula
import rgb2ycbcr
import rgb2ycbcr.dask

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
EXAMPLE = EXAMPLES / "convert_folder.py"


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=":0"
    ) as cluster, distributed.Client(cluster) as client:
        yield client


FRAMES = formula.frame((6, 48, 61, 3), seed=21)
CHUNKS = {
    "whole frames": (2, 48, 61, 3),
    "uneven frames": ((1, 4, 1), 48, 61, 3),
    "rows of frames": (3, (20, 28), 61, 3),
    "channels apart": (6, 48, 61, (1, 2)),
}


@pytest.mark.parametrize("name", CHUNKS)
def test_dask_planes_on_the_cluster(client, name):
    array = dask.array.from_array(FRAMES, chunks=CHUNKS[name])
    planes = rgb2ycbcr.dask.to_planes(array)
    assert all(p.shape == FRAMES.shape[:-1] and p.dtype == numpy.uint8 for p in planes)
    got = client.compute(list(planes), sync=True)
    for whole, local in zip(got, rgb2ycbcr.to_planes(FRAMES)):
        numpy.testing.assert_array_equal(whole, local)


def test_dask_planes_of_one_frame():
    frame = FRAMES[0]
    got = dask.compute(*rgb2ycbcr.dask.to_planes(dask.array.from_array(frame, chunks=(16, 61, 3))))
    for whole, local in zip(got, rgb2ycbcr.to_planes(frame)):
        numpy.testing.assert_array_equal(whole, local)


# Chunks of the frame axis, frames_per_task, and the chunks of planes made.
RUNS = {
    "single frames joined": ((1,) * 6, 4, (4, 2)),
    "uneven frames joined": ((1, 2, 1, 2), 3, (3, 3)),
    "large chunks kept whole": ((4, 2), 1, (4, 2)),
    "a task a frame": ((1,) * 6, 1, (1,) * 6),
    "all in one": ((2, 2, 2), 100, (6,)),
}


@pytest.mark.parametrize("name", RUNS)
def test_dask_runs_of_frames_a_task_each(name):
    frame_chunks, per_task, want = RUNS[name]
    array = dask.array.from_array(FRAMES, chunks=(frame_chunks, (20, 28), 61, 3))
    planes = rgb2ycbcr.dask.stacked_planes(array, frames_per_task=per_task)
    assert planes.chunks == ((3,), want, (20, 28), (61,))
    layer = planes.__dask_graph__().layers[planes.name]
    assert len(layer) == planes.npartitions  # one task a chunk and no more
    numpy.testing.assert_array_equal(planes.compute(), numpy.stack(formula.planes(FRAMES)))
    # A reduction of the planes whole is made in the conversion's own task.
    largest = planes[::2].max(axis=(1, 2, 3))
    graph = dask.base.collections_to_dsk([largest], optimize_graph=True)
    converting = [key for key, task in graph.items() if dask.core.istask(task) and "rgb2ycbcr" in str(key)]
    assert len(converting) == planes.npartitions
    assert all("max" in str(key) for key in converting)


def test_dask_default_task_is_64_mib_of_frames():
    frame = (1080, 1920, 3)
    array = dask.array.zeros((40,) + frame, dtype=numpy.uint8, chunks=(1,) + frame)
    y, cb, cr = rgb2ycbcr.dask.to_planes(array)
    assert y.chunks[0] == (10, 10, 10, 10)  # 10 frames of 6.2 MB a task
    assert rgb2ycbcr.dask.TASK_BYTES == 64 << 20


def test_dask_planes_of_a_chunk_are_one_allocation():
    """What the next task gets of a chunk: views of one block of memory."""

    def one_block(y, cb, cr):
        ends = [numpy.byte_bounds(p) for p in (y, cb, cr)]
        return y.base is cb.base is cr.base and ends[0][1] == ends[1][0] and ends[1][1] == ends[2][0]

    planes = rgb2ycbcr.dask.to_planes(dask.array.from_array(FRAMES, chunks=(2, 48, 61, 3)), frames_per_task=2)
    chunks = zip(*(p.to_delayed(optimize_graph=False).ravel() for p in planes))
    assert all(dask.compute(*(dask.delayed(one_block)(*chunk) for chunk in chunks)))


def whole_planes(planes):
    return planes  # copied into the results, as map_frames reuses them


def largest_y_and_cr(planes):
    return planes[0].max(), planes[2].max()


@pytest.mark.parametrize("name", CHUNKS)
def test_dask_map_frames_on_the_cluster(client, name):
    array = dask.array.from_array(FRAMES, chunks=CHUNKS[name])
    want = numpy.stack(formula.planes(FRAMES), axis=1)  # (n, 3, h, w)
    for per_task in (None, 1, 4):
        got = rgb2ycbcr.dask.map_frames(whole_planes, array, numpy.uint8, want.shape[1:], frames_per_task=per_task)
        numpy.testing.assert_array_equal(client.compute(got, sync=True), want)
    largest = rgb2ycbcr.dask.map_frames(largest_y_and_cr, array, numpy.uint8, (2,))
    numpy.testing.assert_array_equal(client.compute(largest, sync=True), want[:, ::2].max(axis=(2, 3)))


@pytest.mark.parametrize("layout, order", [(None, [0, 1, 2]), ("bgra", [2, 1, 0]), ("argb", [1, 2, 3])])
def test_dask_frames_of_4_bytes_a_pixel(layout, order):
    frames = formula.frame((5, 20, 33, 4), seed=26)
    array = dask.array.from_array(frames, chunks=(2, (8, 12), 33, (3, 1)))
    options = {"layout": layout} if layout else {}
    want = formula.planes(frames[..., order])
    for got, plane in zip(dask.compute(*rgb2ycbcr.dask.to_planes(array, frames_per_task=2, **options)), want):
        numpy.testing.assert_array_equal(got, plane)
    got = rgb2ycbcr.dask.map_frames(whole_planes, array, numpy.uint8, (3, 20, 33), **options).compute()
    numpy.testing.assert_array_equal(got, numpy.stack(want, axis=1))


def test_dask_refusals():
    with pytest.raises(TypeError, match="uint8"):
        rgb2ycbcr.dask.to_planes(dask.array.zeros((2, 4, 4, 3), dtype=numpy.float32))
    with pytest.raises(ValueError, match=r"\(n, h, w, 3\)"):
        rgb2ycbcr.dask.to_planes(dask.array.zeros((2, 4, 4, 5), dtype=numpy.uint8))
    with pytest.raises(ValueError, match=r"\(n, h, w, 3\)"):
        rgb2ycbcr.dask.map_frames(largest_y_and_cr, dask.array.zeros((4, 4, 3), dtype=numpy.uint8), numpy.uint8, (2,))
    with pytest.raises(ValueError, match="4:4:4"):
        rgb2ycbcr.dask.to_planes(dask.array.zeros((2, 4, 4, 3), dtype=numpy.uint8), chroma="420")
    for wrong in (0, -1, 2.5):
        with pytest.raises(ValueError, match="frames_per_task"):
            rgb2ycbcr.dask.to_planes(dask.array.zeros((2, 4, 4, 3), dtype=numpy.uint8), frames_per_task=wrong)


def y4m_of(rgb):
    h, w = rgb.shape[:2]
    planes = rgb2ycbcr.to_planes(rgb)
    header = f"YUV4MPEG2 W{w} H{h} F25:1 Ip A1:1 C444 XCOLORRANGE=LIMITED\nFRAME\n".encode()
    return header + b"".join(p.tobytes() for p in planes)


@pytest.fixture
def folder(tmp_path):
    """A folder of pictures in several formats, and what each holds as RGB."""
    source = tmp_path / "in"
    source.mkdir()
    pictures = {
        "colour.png": PIL.Image.fromarray(formula.frame((37, 53, 3), seed=22)),
        "grey.png": PIL.Image.fromarray(formula.frame((20, 17), seed=23)),
        "frame.ppm": PIL.Image.fromarray(formula.frame((16, 48, 3), seed=24)),
        "photo.jpg": PIL.Image.fromarray(formula.frame((40, 30, 3), seed=25)),
    }
    for name, image in pictures.items():
        image.save(source / name)
    (source / "notes.txt").write_text("not a picture\n")
    want = {}
    for name in pictures:
        with PIL.Image.open(source / name) as image:
            want[pathlib.Path(name).stem + ".y4m"] = numpy.asarray(image.convert("RGB"))
    return source, tmp_path / "out", want


def run_example(*arguments):
    return subprocess.run(["/usr/bin/python3", str(EXAMPLE), *arguments], capture_output=True, text=True, timeout=300)


def test_example_on_the_cluster(client, folder):
    source, target, want = folder
    run = run_example("--scheduler", client.scheduler.address, str(source), str(target))
    assert run.returncode == 0, run.stderr
    assert sorted(os.listdir(target)) == sorted(want)
    for name, rgb in want.items():
        assert (target / name).read_bytes() == y4m_of(rgb)
    # A Netpbm picture is read alike by Pillow and the command.
    command = subprocess.run(
        [os.environ["RGB2YCBCR_COMMAND"], "--to", "y4m", str(source / "frame.ppm"), "-"], capture_output=True, check=True
    )
    assert (target / "frame.y4m").read_bytes() == command.stdout


def test_example_names_a_broken_picture_and_converts_the_rest(client, folder):
    source, target, want = folder
    (source / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n not really")
    run = run_example("--scheduler", client.scheduler.address, str(source), str(target))
    assert run.returncode == 1
    assert "broken.png" in run.stderr
    assert sorted(os.listdir(target)) == sorted(want)


def test_example_on_a_cluster_of_its_own_names_a_broken_picture_in_one_line(folder):
    source, target, want = folder
    (source / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n not really")
    run = run_example("--workers", "1", str(source), str(target))
    assert run.returncode == 1
    # The example's own line, with no block of the worker's before it.
    lines = run.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith(f"convert_folder.py: {source / 'broken.png'}: cannot identify"), lines
    assert sorted(os.listdir(target)) == sorted(want)


def test_example_on_a_cluster_of_its_own(folder):
    source, target, want = folder
    run = run_example("--workers", "1", str(source), str(target))
    assert run.returncode == 0, run.stderr
    assert "Traceback" not in run.stderr  # the cluster closes after its client
    for name, rgb in want.items():
        assert (target / name).read_bytes() == y4m_of(rgb)


def test_example_refuses_pictures_that_would_share_an_output(folder):
    source, target, _ = folder
    PIL.Image.fromarray(formula.frame((4, 4, 3))).save(source / "colour.ppm")
    run = run_example("--scheduler", "tcp://127.0.0.1:1", str(source), str(target))
    assert run.returncode == 1
    assert "colour.y4m" in run.stderr
    assert not target.exists()


@pytest.mark.parametrize("count", ["0", "-1", "two"])
def test_example_refuses_a_cluster_of_no_workers(folder, count):
    source, target, _ = folder
    run = run_example("--workers", count, str(source), str(target))
    assert run.returncode == 2
    assert "--workers" in run.stderr and "from 1 up" in run.stderr
    assert not target.exists()


def test_example_escapes_names_as_the_command_does(client, folder):
    source, target, want = folder
    # ESC, CSI in UTF-8, a bare C1 byte: each escaped; printable UTF-8 kept.
    name = os.fsdecode(b"caf\xc3\xa9\x1b[2J\xc2\x9b\x9b.png")
    (source / name).write_bytes(b"\x89PNG\r\n\x1a\n not really")
    PIL.Image.fromarray(formula.frame((4, 4, 3), seed=26)).save(source / os.fsdecode(b"ok\xc2\x9b.png"))
    run = subprocess.run(
        ["/usr/bin/python3", str(EXAMPLE), "--scheduler", client.scheduler.address, str(source), str(target)],
        capture_output=True, timeout=300,
    )
    assert run.returncode == 1
    shown = os.fsencode(str(source)) + b"/caf\xc3\xa9\\x1b[2J\\xc2\\x9b\\x9b.png"
    assert b"convert_folder.py: " + shown + b": " in run.stderr
    assert b"/ok\\xc2\\x9b.png -> " in run.stdout
    for stream in (run.stdout, run.stderr):
        assert b"\x1b" not in stream and b"\x9b" not in stream


def test_example_leaves_no_temporary_file_when_the_replace_fails(client, folder):
    source, target, want = folder
    (target / "colour.y4m").mkdir(parents=True)  # a folder is not replaced by a file
    (target / "colour.y4m" / "keep").write_text("")
    run = run_example("--scheduler", client.scheduler.address, str(source), str(target))
    assert run.returncode == 1
    assert "colour.png" in run.stderr
    assert sorted(os.listdir(target)) == sorted(want)  # no .convert-* beside them
    assert os.listdir(target / "colour.y4m") == ["keep"]


def test_example_gives_outputs_the_mode_the_command_gives(folder):
    source, target, want = folder
    target.mkdir()
    (target / "grey.y4m").write_bytes(b"earlier")
    os.chmod(target / "grey.y4m", 0o604)
    # A cluster of its own, whose worker has the example's umask.
    run = subprocess.run(
        ["/usr/bin/python3", str(EXAMPLE), "--workers", "1", str(source), str(target)],
        capture_output=True, text=True, timeout=300, umask=0o027,
    )
    assert run.returncode == 0, run.stderr
    modes = {name: os.stat(target / name).st_mode & 0o7777 for name in want}
    assert modes == {name: 0o604 if name == "grey.y4m" else 0o640 for name in want}
    with_command = target / "by-command.y4m"
    subprocess.run(
        [os.environ["RGB2YCBCR_COMMAND"], str(source / "frame.ppm"), str(with_command)], check=True, umask=0o027
    )
    assert os.stat(with_command).st_mode & 0o7777 == modes["frame.y4m"]


def test_frames_on_workers_writes_and_reduces_there(client, tmp_path):
    run = subprocess.run(
        ["/usr/bin/python3", str(EXAMPLES / "frames_on_workers.py"), "--scheduler", client.scheduler.address,
         "--frames", "7", "--size", "64x48", "--frames-per-task", "3", str(tmp_path)],
        capture_output=True, text=True, timeout=300, check=True,
    )
    sys.path.insert(0, str(EXAMPLES))
    try:
        import frames_on_workers
    finally:
        sys.path.remove(str(EXAMPLES))
    want = formula.planes(frames_on_workers.frames(7, 64, 48).compute(scheduler="sync"))
    files = sorted(tmp_path.iterdir())
    assert [f.name for f in files] == ["frames-000000-000002.y4m", "frames-000003-000005.y4m", "frames-000006-000006.y4m"]
    header = b"YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C444 XCOLORRANGE=LIMITED\n"
    frames = [b"FRAME\n" + b"".join(p[f].tobytes() for p in want) for f in range(7)]
    assert [f.read_bytes() for f in files] == [header + b"".join(frames[a:b]) for a, b in ((0, 3), (3, 6), (6, 7))]
    means = [float(line.rsplit(" ", 1)[1]) for line in run.stdout.splitlines()]
    numpy.testing.assert_allclose(means, want[0].mean(axis=(1, 2)), atol=5e-4)
