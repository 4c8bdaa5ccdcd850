"""The Python module against the per-pixel formula and the C interface, on
every kind of input it takes and every one it refuses."""
import concurrent.futures
import ctypes
import multiprocessing
import os
import pathlib
import pickle
import platform
import pydoc
import re
import threading

import numpy
import pytest

import formula
import rgb2ycbcr

SENTINEL = 0xA5


@pytest.fixture(scope="module")
def library():
    lib = ctypes.CDLL(os.environ["RGB2YCBCR_LIBRARY"])
    lib.ycbcr_block_layout_size.restype = ctypes.c_size_t
    return lib


def c_planes(library, rgb):
    data = bytes(rgb)
    pixels = len(data) // 3
    y, cb, cr = (ctypes.create_string_buffer(pixels) for _ in range(3))
    assert library.ycbcr_rgb_to_planes(data, ctypes.c_size_t(len(data)), y, cb, cr, ctypes.c_size_t(pixels)) == 0
    return y.raw, cb.raw, cr.raw


def c_blocks(library, rgb):
    data = bytes(rgb)
    size = library.ycbcr_block_layout_size(ctypes.c_size_t(len(data) // 3))
    out = ctypes.create_string_buffer(size)
    assert library.ycbcr_rgb_to_blocks(data, ctypes.c_size_t(len(data)), out, ctypes.c_size_t(size)) == 0
    return out.raw


def pixels_of(rgb):
    return numpy.asarray(memoryview(rgb)).reshape(-1, 3)


def assert_planes(got, rgb):
    for plane, want in zip(got, formula.planes(rgb)):
        assert plane.dtype == numpy.uint8
        numpy.testing.assert_array_equal(plane, want)


def test_every_colour_as_the_formula_gives_it():
    rgb = formula.all_colours()
    assert_planes(rgb2ycbcr.to_planes(rgb, threads=0), rgb)
    blocks = rgb2ycbcr.to_blocks(rgb, threads=0)
    assert blocks.shape == (1 << 20, 3, 16)
    for k, want in enumerate(formula.planes(rgb)):
        numpy.testing.assert_array_equal(blocks[:, k, :].reshape(4096, 4096), want)


@pytest.mark.parametrize(
    "colour, want",
    [
        ((0, 0, 0), (16, 128, 128)),
        ((255, 255, 255), (235, 129, 128)),
        ((255, 0, 0), (82, 91, 240)),
        ((0, 255, 0), (144, 54, 34)),
        ((0, 0, 255), (41, 240, 110)),
        ((128, 128, 128), (125, 128, 128)),
    ],
)
def test_named_colours(colour, want):
    got = rgb2ycbcr.to_planes(bytes(colour) * 21)
    assert [tuple(set(p.tolist())) for p in got] == [(v,) for v in want]


# Every input kind the module takes, with the planes' shape it gives.
FRAME = formula.frame((5, 7, 3))
INPUTS = {
    "frame": (FRAME, (5, 7)),
    "batch": (formula.frame((3, 5, 7, 3), seed=2), (3, 5, 7)),
    "one pixel": (FRAME[:1, :1].copy(), (1, 1)),
    "empty frame": (numpy.zeros((0, 4, 3), numpy.uint8), (0, 4)),
    "empty batch": (numpy.zeros((0, 2, 2, 3), numpy.uint8), (0, 2, 2)),
    "bytes": (FRAME.tobytes(), (35,)),
    "bytearray": (bytearray(FRAME.tobytes()), (35,)),
    "empty bytes": (b"", (0,)),
    "memoryview": (memoryview(FRAME.tobytes()), (35,)),
    "memoryview with a shape": (memoryview(FRAME.tobytes()).cast("B", (5, 7, 3)), (5, 7)),
    "rows of a wider frame": (formula.frame((9, 40, 3), seed=3)[2:7, 5:12], (5, 7)),
    "every other row": (formula.frame((10, 7, 3), seed=4)[::2], (5, 7)),
    "transposed": (formula.frame((7, 5, 3), seed=5).swapaxes(0, 1), (5, 7)),
    "mirrored": (FRAME[:, ::-1], (5, 7)),
    "channels reversed": (FRAME[..., ::-1], (5, 7)),
    "strided memoryview": (memoryview(formula.frame((10, 7, 3), seed=6))[::2], (5, 7)),
    "a frame of a batch": (formula.frame((3, 5, 7, 3), seed=7)[1], (5, 7)),
}


@pytest.mark.parametrize("name", INPUTS)
def test_inputs(name, library):
    rgb, shape = INPUTS[name]
    pixels = pixels_of(rgb)
    for threads in (1, 0):
        planes = rgb2ycbcr.to_planes(rgb, threads)
        assert [p.shape for p in planes] == [shape] * 3
        assert_planes([p.reshape(-1) for p in planes], pixels)
    assert b"".join(p.tobytes() for p in planes) == b"".join(c_planes(library, pixels.tobytes()))


@pytest.mark.parametrize("name", INPUTS)
def test_inputs_into_given_planes(name):
    rgb, shape = INPUTS[name]
    for out in (
        tuple(numpy.full(shape, SENTINEL, numpy.uint8) for _ in range(3)),
        tuple(bytearray(numpy.prod(shape, dtype=int)) for _ in range(3)),
    ):
        got = rgb2ycbcr.to_planes(rgb, out=out)
        assert all(g is o for g, o in zip(got, out))
        want = formula.planes(pixels_of(rgb))
        assert [bytes(o) for o in out] == [w.tobytes() for w in want]


def test_planes_share_one_block():
    y, cb, cr = rgb2ycbcr.to_planes(formula.frame((4, 8, 3)))
    assert y.base is cb.base is cr.base
    assert y.base.shape == (3, 4, 8)
    assert all(p.flags.c_contiguous and p.flags.writeable for p in (y, cb, cr))


# Sizes around a block of 16 pixels and around a chunk of the checked entry
# point, each a frame alone and a batch of three.
@pytest.mark.parametrize("shape", [(1, 1, 3), (1, 15, 3), (1, 16, 3), (1, 17, 3), (3, 5, 3), (4, 8, 3), (33, 65, 3)])
def test_blocks_as_the_c_interface_writes_them(shape, library):
    rgb = formula.frame(shape, seed=shape[1])
    pixels = shape[0] * shape[1]
    blocks = rgb2ycbcr.to_blocks(rgb)
    assert blocks.shape == (-(-pixels // 16), 3, 16)
    assert blocks.tobytes() == c_blocks(library, rgb)
    # The padding is black: (16, 128, 128) in every lane past the pixels.
    lanes = blocks.transpose(1, 0, 2).reshape(3, -1)
    assert_planes(lanes[:, :pixels], rgb.reshape(-1, 3))
    assert (lanes[:, pixels:].T == (16, 128, 128)).all()
    batch = formula.frame((3,) + shape, seed=9)
    together = rgb2ycbcr.to_blocks(batch, threads=0)
    assert together.shape == (3,) + blocks.shape
    for frame, blocks in zip(batch, together):
        numpy.testing.assert_array_equal(blocks, rgb2ycbcr.to_blocks(frame))
    # A batch of no frames still has its frames' shape.
    assert rgb2ycbcr.to_blocks(batch[:0]).shape == (0,) + together.shape[1:]


def test_blocks_of_flat_bytes(library):
    data = formula.frame((100, 3)).tobytes()
    assert rgb2ycbcr.to_blocks(data).tobytes() == c_blocks(library, data)
    assert rgb2ycbcr.to_blocks(b"").shape == (0, 3, 16)


def test_batch_equals_its_frames_one_by_one():
    batch = formula.frame((4, 37, 23, 3), seed=11)
    together = rgb2ycbcr.to_planes(batch, threads=0)
    for n, frame in enumerate(batch):
        for whole, alone in zip(together, rgb2ycbcr.to_planes(frame)):
            numpy.testing.assert_array_equal(whole[n], alone)


def test_threads_give_the_same_bytes(library):
    rgb = formula.frame((1080, 1920, 3), seed=12)
    want = b"".join(c_planes(library, rgb))
    for threads in (1, 2, 4, 0, 1000):
        assert b"".join(p.tobytes() for p in rgb2ycbcr.to_planes(rgb, threads)) == want
    assert rgb2ycbcr.to_blocks(rgb, 4).tobytes() == c_blocks(library, rgb)


# Each refusal: its exception, words its message must hold, and the given
# planes left as they were.
GOOD = formula.frame((2, 16, 3))
PLANE = (2, 16)


def planes_like(shape=PLANE):
    return [numpy.full(shape, SENTINEL, numpy.uint8) for _ in range(3)]


def readonly():
    p = numpy.full(PLANE, SENTINEL, numpy.uint8)
    p.flags.writeable = False
    return p


REFUSALS = {
    "float frame": (dict(rgb=GOOD.astype(numpy.float32)), TypeError, "uint8"),
    "uint16 frame": (dict(rgb=GOOD.astype(numpy.uint16)), TypeError, "uint16"),
    "int8 frame": (dict(rgb=GOOD.astype(numpy.int8)), TypeError, "int8"),
    "bool frame": (dict(rgb=GOOD.astype(bool)), TypeError, "bool"),
    "a string": (dict(rgb="rgb"), TypeError, "buffer"),
    "a list": (dict(rgb=[[[1, 2, 3]]]), TypeError, "buffer"),
    "grey frame": (dict(rgb=GOOD[..., 0].copy()), ValueError, "(h, w, 3)"),
    "five channels": (dict(rgb=numpy.zeros((2, 16, 5), numpy.uint8)), ValueError, "got shape (2, 16, 5)"),
    "layout of other channels": (dict(rgb=numpy.zeros((2, 16, 4), numpy.uint8), layout="rgb"), ValueError,
                                 'the layout "rgb" has 3 bytes a pixel, not the 4'),
    "unknown layout": (dict(layout="yuv"), ValueError, '"rgb", "bgr", "rgba", "bgra", "argb" or "abgr"'),
    "bytes of part of a 4-byte pixel": (dict(rgb=bytes(6), layout="bgra"), ValueError, "4-byte pixels; got 6 bytes"),
    "five axes": (dict(rgb=numpy.zeros((1, 1, 2, 16, 3), numpy.uint8)), ValueError, "(n, h, w, 3)"),
    "a scalar": (dict(rgb=numpy.uint8(3)), ValueError, "(h, w, 3)"),
    "bytes of part of a pixel": (dict(rgb=bytes(10)), ValueError, "got 10 bytes"),
    "negative threads": (dict(threads=-1), ValueError, "threads"),
    "out of two planes": (dict(out=planes_like()[:2]), TypeError, "three planes"),
    "out a string": (dict(out="abc"), TypeError, "three planes"),
    "read-only plane": (dict(out=planes_like()[:2] + [readonly()]), ValueError, "out[2] is read-only"),
    "bytes plane": (dict(out=[bytes(32)] + planes_like()[1:]), ValueError, "out[0] is read-only"),
    "plane of another dtype": (dict(out=planes_like()[:1] + [numpy.zeros(PLANE, numpy.int16)] + planes_like()[2:]),
                               TypeError, "out[1] must hold uint8"),
    "plane of another shape": (dict(out=planes_like()[:2] + [numpy.zeros((16, 2), numpy.uint8)]), ValueError,
                               "out[2] must have the shape (2, 16)"),
    "plane too short": (dict(out=planes_like()[:2] + [bytearray(31)]), ValueError, "32 bytes"),
    "strided plane": (dict(out=planes_like()[:2] + [numpy.zeros((2, 32), numpy.uint8)[:, ::2]]), ValueError,
                      "C-contiguous"),
    "plane not a buffer": (dict(out=planes_like()[:2] + [None]), TypeError, "out[2]"),
}


@pytest.mark.parametrize("name", REFUSALS)
def test_refusals(name):
    arguments, error, words = REFUSALS[name]
    arguments = dict(rgb=GOOD, **arguments) if "rgb" not in arguments else arguments
    out = arguments.setdefault("out", planes_like())
    before = [bytes(p) for p in out] if isinstance(out, list) and all(p is not None for p in out) else None
    with pytest.raises(error) as raised:
        rgb2ycbcr.to_planes(**arguments)
    assert words in str(raised.value)
    if before:
        assert [bytes(p) for p in out] == before


def test_blocks_refusals():
    with pytest.raises(TypeError, match="uint8"):
        rgb2ycbcr.to_blocks(GOOD.astype(numpy.float64))
    with pytest.raises(ValueError, match=r"\(h, w, 3\)"):
        rgb2ycbcr.to_blocks(numpy.zeros((4, 4), numpy.uint8))
    with pytest.raises(ValueError, match="threads"):
        rgb2ycbcr.to_blocks(GOOD, -2)


def test_overlapping_planes_are_refused_untouched():
    rgb = formula.frame((2, 16, 3))
    rgb_before = rgb.copy()
    shared = numpy.full(PLANE, SENTINEL, numpy.uint8)
    with pytest.raises(ValueError, match="overlap"):
        rgb2ycbcr.to_planes(rgb, out=(shared, planes_like()[0], shared))
    assert (shared == SENTINEL).all()
    flat = rgb.reshape(-1)
    with pytest.raises(ValueError, match=r"out\[0\] overlaps the input"):
        rgb2ycbcr.to_planes(rgb, out=(flat[:32], flat[32:64], flat[64:]))
    numpy.testing.assert_array_equal(rgb, rgb_before)


def test_help_version_and_path():
    text = pydoc.render_doc(rgb2ycbcr, renderer=pydoc.plaintext)
    for words in ("to_planes(rgb, threads=1, out=None)", "to_blocks(rgb, threads=1)", "path()", "exact"):
        assert words in text
    with open(os.environ["RGB2YCBCR_PKGCONFIG"]) as pc:
        version = next(line.split(":")[1].strip() for line in pc if line.startswith("Version:"))
    assert rgb2ycbcr.__version__ == version
    assert rgb2ycbcr.path() == chosen_path()


def chosen_path():
    """The first backend of the table for this processor whose features it
    reports, as the kernel names them; with a single path, any of them."""
    features = set()
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            key, _, value = line.partition(":")
            if key.strip() in ("flags", "Features"):
                features |= set(value.split())
    table = pathlib.Path(__file__).resolve().parents[2] / "Source" / "backends.txt"
    lines = table.read_text().splitlines()
    rows = [line.split() for line in lines if line.strip() and not line.startswith(("#", "loops"))]
    for build, name, _, needs in rows:
        if build != "one" and re.fullmatch(build, platform.machine()):
            if needs == "-" or set(needs.split(",")) <= features:
                return name
    assert rgb2ycbcr.path() in {row[1] for row in rows}
    return rgb2ycbcr.path()


@pytest.mark.parametrize(
    "args, want",
    [
        ((1920, 1080), b"YUV4MPEG2 W1920 H1080 F25:1 Ip A1:1 C444 XCOLORRANGE=LIMITED\n"),
        ((3, 2, (30000, 1001), "422"), b"YUV4MPEG2 W3 H2 F30000:1001 Ip A1:1 C422 XCOLORRANGE=LIMITED\n"),
        ((64, 48, [1, 1], "420"), b"YUV4MPEG2 W64 H48 F1:1 Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n"),
    ],
)
def test_y4m_header(args, want):
    assert rgb2ycbcr.y4m_header(*args) == want


@pytest.mark.parametrize(
    "args, match",
    [
        ((0, 8), "no y4m stream"),
        ((2**31, 8), "no y4m stream"),
        ((8, 8, (25, 0)), "no y4m stream"),
        ((8, 8, (25, 1), "nv12"), "chroma"),
    ],
)
def test_y4m_header_refusals(args, match):
    with pytest.raises(ValueError, match=match):
        rgb2ycbcr.y4m_header(*args)


def test_gil_is_released_while_converting():
    # A Python thread counts while another converts: with the GIL held
    # through the conversion, it could not count at all in that time.
    rgb = formula.frame((2160, 3840, 3), seed=13)
    out = planes_like((2160, 3840))
    started, counted = threading.Event(), [0]

    def count():
        started.set()
        while not stop.is_set():
            counted[0] += 1

    stop = threading.Event()
    for _ in range(20):
        counter = threading.Thread(target=count)
        counter.start()
        started.wait()
        before = counted[0]
        rgb2ycbcr.to_planes(rgb, out=out)
        during = counted[0] - before
        stop.set()
        counter.join()
        stop.clear(), started.clear()
        if during > 0:
            return
    pytest.fail("no Python code ran while a 3840x2160 frame converted")


def convert_in_worker(rgb):
    return tuple(p.tobytes() for p in rgb2ycbcr.to_planes(rgb))


def test_a_worker_process_calls_the_pickled_function():
    assert pickle.loads(pickle.dumps(rgb2ycbcr.to_planes)) is rgb2ycbcr.to_planes
    assert pickle.loads(pickle.dumps(rgb2ycbcr.to_blocks)) is rgb2ycbcr.to_blocks
    frames = [formula.frame((9, 31, 3), seed=s) for s in range(4)]
    spawn = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=spawn) as pool:
        for rgb, planes in zip(frames, pool.map(rgb2ycbcr.to_planes, frames)):
            assert_planes(planes, rgb)
        blocks = pool.submit(rgb2ycbcr.to_blocks, frames[0]).result()
        numpy.testing.assert_array_equal(blocks, rgb2ycbcr.to_blocks(frames[0]))
