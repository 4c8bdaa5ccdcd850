"""Subsampled chroma from the Python module against an independent model:
the per-pixel formula's Cb and Cr averaged over the pixels each sample
covers."""
import pathlib

import numpy
import pytest

import formula
import rgb2ycbcr

SENTINEL = 0xA5


def nv12_of(cb, cr):
    return numpy.stack([cb, cr], axis=-1)


def assert_same(got, want):
    assert len(got) == len(want)
    for plane, expected in zip(got, want):
        assert plane.dtype == numpy.uint8
        assert plane.shape == expected.shape
        numpy.testing.assert_array_equal(plane, expected)


@pytest.mark.parametrize("chroma", ["422", "420"])
def test_every_size_to_9x9_as_the_model_gives_it(chroma):
    for height in range(1, 10):
        for width in range(1, 10):
            rgb = formula.frame((height, width, 3), seed=height * 16 + width)
            assert_same(rgb2ycbcr.to_planes(rgb, chroma=chroma), formula.subsampled(rgb, chroma))


def test_nv12_is_the_420_chroma_interleaved():
    for shape in [(1, 1, 3), (5, 7, 3), (17, 33, 3), (2, 37, 64, 3)]:
        rgb = formula.frame(shape, seed=len(shape))
        y, cb, cr = formula.subsampled(rgb, "420")
        assert_same(rgb2ycbcr.to_nv12(rgb), (y, nv12_of(cb, cr)))


def test_every_colour_at_420_and_422_on_threads():
    rgb = formula.all_colours()
    for chroma in ["420", "422"]:
        assert_same(rgb2ycbcr.to_planes(rgb, chroma=chroma, threads=0), formula.subsampled(rgb, chroma))


@pytest.mark.parametrize("chroma", ["422", "420"])
def test_frames_of_odd_height_each_as_alone(chroma):
    rgb = formula.frame((3, 7, 13, 3), seed=9)
    got = rgb2ycbcr.to_planes(rgb, chroma=chroma, threads=2)
    for f in range(3):
        assert_same([plane[f] for plane in got], formula.subsampled(rgb[f], chroma))


def test_444_is_to_planes_as_it_was():
    rgb = formula.frame((9, 11, 3))
    assert_same(rgb2ycbcr.to_planes(rgb, chroma="444"), rgb2ycbcr.to_planes(rgb))


@pytest.mark.parametrize(
    "convert, shapes",
    [
        (lambda rgb, out: rgb2ycbcr.to_planes(rgb, chroma="420", out=out), [(9, 11), (5, 6), (5, 6)]),
        (lambda rgb, out: rgb2ycbcr.to_planes(rgb, chroma="422", out=out), [(9, 11), (9, 6), (9, 6)]),
        (lambda rgb, out: rgb2ycbcr.to_nv12(rgb, out=out), [(9, 11), (5, 6, 2)]),
    ],
)
def test_out_of_the_subsampled_shapes_or_flat(convert, shapes):
    rgb = formula.frame((9, 11, 3), seed=4)
    want = convert(rgb, None)
    shaped = [numpy.full(shape, SENTINEL, numpy.uint8) for shape in shapes]
    got = convert(rgb, shaped)
    assert all(a is b for a, b in zip(got, shaped))
    assert_same(got, want)
    flat = [bytearray(int(numpy.prod(shape))) for shape in shapes]
    convert(rgb, flat)
    assert [bytes(b) for b in flat] == [plane.tobytes() for plane in want]
    # The 4:4:4 shape is not the subsampled one: refused before a byte is written.
    wrong = [numpy.full(shapes[0], SENTINEL, numpy.uint8) for _ in shapes]
    with pytest.raises(ValueError, match=r"out\[1\] must have the shape"):
        convert(rgb, wrong)
    assert all((plane == SENTINEL).all() for plane in wrong)


def test_refusals_write_nothing():
    rgb = formula.frame((4, 6, 3))
    y = numpy.full((4, 6), SENTINEL, numpy.uint8)
    cb, cr = (numpy.full((2, 3), SENTINEL, numpy.uint8) for _ in range(2))
    cases = [
        (lambda: rgb2ycbcr.to_planes(rgb.reshape(-1), chroma="420"), ValueError, "flat buffer"),
        (lambda: rgb2ycbcr.to_planes(rgb, chroma="411"), ValueError, '"444", "422" or "420"'),
        (lambda: rgb2ycbcr.to_planes(rgb, chroma="420", out=(y, cb)), TypeError, "three planes"),
        (lambda: rgb2ycbcr.to_nv12(rgb, out=(y, cb, cr)), TypeError, "two planes"),
        (lambda: rgb2ycbcr.to_planes(rgb, chroma="420", out=(y, cb, cb)), ValueError, "overlap"),
        (lambda: rgb2ycbcr.to_planes(rgb, chroma="420", out=(y, cb, cr), threads=-1), ValueError, "threads"),
        (lambda: rgb2ycbcr.to_nv12(rgb.astype(numpy.uint16)), TypeError, "uint8"),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=message):
            call()
    assert all((plane == SENTINEL).all() for plane in (y, cb, cr))
    # An output over the input itself.
    frame = formula.frame((4, 6, 3)).reshape(-1)
    before = frame.copy()
    with pytest.raises(ValueError, match="overlaps the input"):
        rgb2ycbcr.to_planes(frame[:72].reshape(4, 6, 3), chroma="420", out=(frame[:24], cb, cr))
    numpy.testing.assert_array_equal(frame, before)


def test_documented_in_the_docstrings_and_stubs():
    assert "chroma" in rgb2ycbcr.to_planes.__doc__ and "420" in rgb2ycbcr.to_planes.__doc__
    assert "NV12" in rgb2ycbcr.to_nv12.__doc__
    stubs = open(rgb2ycbcr.__file__.replace("__init__.py", "__init__.pyi")).read()
    assert "def to_nv12(" in stubs and 'chroma: Literal["444", "422", "420"]' in stubs
    assert "to_nv12" in rgb2ycbcr.__all__


# 255000 times the real-number formula's Cb and Cr: 255 for the divisor,
# 1000 for the coefficients' three decimals (as tests/web/error_counts.cpp).
SCALED = {"Cb": (128 * 255000, -37797, -74203, 112000), "Cr": (128 * 255000, 112000, -93786, -18214)}


def test_the_readme_table_of_subsampled_accuracy():
    rgb = formula.frame((1024, 2048, 3), seed=2024)
    c = rgb.astype(numpy.int64)
    readme = open(pathlib.Path(__file__).resolve().parents[2] / "README.md").read()
    for chroma, rows, name in (("422", 1, "4:2:2, pairs of pixels"), ("420", 2, "4:2:0, 2x2 pixels")):
        planes = rgb2ycbcr.to_planes(rgb, chroma=chroma)
        n = 2 * rows
        cells = []
        for plane, channel in zip(planes[1:], ("Cb", "Cr")):
            offset, wr, wg, wb = SCALED[channel]
            exact = offset + wr * c[..., 0] + wg * c[..., 1] + wb * c[..., 2]
            total = sum(exact[dy::rows, dx::2] for dy in range(rows) for dx in range(2))
            mean = (2 * total + n * 255000) // (2 * n * 255000)  # the mean rounded once, halves up
            error = numpy.abs(plane.astype(numpy.int64) - mean)
            assert error.max() <= 2, f"{chroma} {channel}"
            cells.append(" / ".join(f"{count:,}" for count in numpy.bincount(error.ravel(), minlength=3)))
        row = f"| {name} | {plane.size:,} | {cells[0]} | {cells[1]} |"
        assert row in readme, row
