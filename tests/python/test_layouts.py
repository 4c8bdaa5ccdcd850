"""Pixel layouts and strides from the Python module against the per-pixel
formula: every layout over every colour, rows read where they lie (crops,
every other row, frames apart), planes written at strides of their own."""
import tracemalloc

import numpy
import pytest

import formula
import rgb2ycbcr

SENTINEL = 0xA5
# Where each layout keeps R, G and B in its pixel.
PLACES = {"rgb": (0, 1, 2), "bgr": (2, 1, 0), "rgba": (0, 1, 2), "bgra": (2, 1, 0), "argb": (1, 2, 3),
          "abgr": (3, 2, 1)}


def in_layout(rgb, layout, seed=0):
    """The pixels of rgb (..., 3) in the layout, the fourth byte random."""
    channels = 3 if len(layout) == 3 else 4
    pixels = formula.frame(rgb.shape[:-1] + (channels,), seed=seed)
    for c, place in enumerate(PLACES[layout]):
        pixels[..., place] = rgb[..., c]
    return pixels


def expected(rgb, chroma):
    return formula.planes(rgb) if chroma == "444" else formula.subsampled(rgb, chroma)


def assert_same(got, want):
    assert len(got) == len(want)
    for plane, expect in zip(got, want):
        assert plane.shape == expect.shape
        numpy.testing.assert_array_equal(plane, expect)


def test_every_colour_in_every_layout():
    rgb = formula.all_colours()
    want = formula.planes(rgb)
    for layout in PLACES:
        assert_same(rgb2ycbcr.to_planes(in_layout(rgb, layout), layout=layout, threads=0), want)


@pytest.mark.parametrize("layout", PLACES)
@pytest.mark.parametrize("chroma", ["444", "422", "420", "nv12"])
def test_every_layout_and_chroma_at_odd_sizes(layout, chroma):
    for height, width in [(1, 1), (1, 17), (3, 5), (7, 33), (16, 16), (9, 50)]:
        rgb = formula.frame((height, width, 3), seed=height * 64 + width)
        pixels = in_layout(rgb, layout)
        if chroma == "nv12":
            y, cb, cr = formula.subsampled(rgb, "420")
            assert_same(rgb2ycbcr.to_nv12(pixels, layout=layout), (y, numpy.stack([cb, cr], axis=-1)))
        else:
            assert_same(rgb2ycbcr.to_planes(pixels, chroma=chroma, layout=layout), expected(rgb, chroma))


def test_four_channels_are_rgba_unless_told():
    rgb = formula.frame((5, 9, 3), seed=3)
    for layout in ["rgba", "bgra", "argb", "abgr"]:
        pixels = in_layout(rgb, layout)
        assert_same(rgb2ycbcr.to_planes(pixels), formula.planes(pixels[..., :3]))
        assert_same(rgb2ycbcr.to_planes(pixels, layout=layout), formula.planes(rgb))
    # A flat buffer is of 3-byte pixels unless its layout says 4.
    bgra = in_layout(rgb, "bgra")
    assert_same(rgb2ycbcr.to_planes(bgra.tobytes(), layout="bgra"), [p.reshape(-1) for p in formula.planes(rgb)])
    assert_same(rgb2ycbcr.to_planes(rgb.tobytes()), [p.reshape(-1) for p in formula.planes(rgb)])


# Views whose rows lie apart, read where they are; and views whose pixels
# or bytes do not lie side by side, copied first.  Each is (h, w, c) or
# (n, h, w, c) of a larger array.
def views(pixels_of):
    wide = pixels_of((9, 50))
    batch = pixels_of((4, 9, 21))
    return {
        "a crop": wide[1:8, 3:40],
        "a crop of odd row stride": pixels_of((6, 37))[:, :35],
        "every other row": wide[::2],
        "one-pixel rows of a wide frame": wide[:, 7:8],
        "a row": wide[4:5],
        "frames of a batch, cropped": batch[:, 1:-1, 2:-3],
        "every other frame": batch[::2],
        "every other pixel": wide[:, ::2],
        "mirrored": wide[:, ::-1],
        "rows upside down": wide[::-1],
    }


VIEW_NAMES = list(views(lambda shape: numpy.zeros(shape + (3,), numpy.uint8)))


@pytest.mark.parametrize("name", VIEW_NAMES)
@pytest.mark.parametrize("layout", ["rgb", "bgra", "abgr"])
@pytest.mark.parametrize("chroma", ["444", "420"])
def test_strided_views_give_the_planes_of_their_pixels(name, layout, chroma):
    rgb_views = views(lambda shape: formula.frame(shape + (3,), seed=sum(shape)))
    rgb = rgb_views[name]
    pixels = views(lambda shape: in_layout(formula.frame(shape + (3,), seed=sum(shape)), layout))[name]
    before = pixels.copy()
    got = rgb2ycbcr.to_planes(pixels, chroma=chroma, layout=layout)
    want = expected(numpy.ascontiguousarray(rgb), chroma)
    if rgb.ndim == 4 and chroma == "420":  # each frame alone
        want = [numpy.stack([expected(frame, chroma)[k] for frame in rgb]) for k in range(3)]
    assert_same(got, want)
    numpy.testing.assert_array_equal(pixels, before)


@pytest.mark.parametrize("chroma", ["444", "422", "420"])
def test_planes_at_strides_of_their_own(chroma):
    rgb = formula.frame((2, 7, 19, 3), seed=5)
    want = expected(rgb, chroma)
    # Each plane a window of a larger array, its padding left untouched.
    larger = [numpy.full((3, plane.shape[1] + 3, plane.shape[2] + 13), SENTINEL, numpy.uint8) for plane in want]
    out = [big[:2, 1:-2, 5:-8] for big in larger]
    got = rgb2ycbcr.to_planes(in_layout(rgb, "argb"), chroma=chroma, out=out, layout="argb")
    assert all(g is o for g, o in zip(got, out))
    assert_same(out, want)
    for big, plane in zip(larger, want):
        rest = big.copy()
        rest[:2, 1:-2, 5:-8] = SENTINEL
        assert (rest == SENTINEL).all()
    # NV12's Cb, Cr pairs likewise.
    y, cb, cr = formula.subsampled(rgb, "420")
    cbcr = numpy.full((2, 4, 20, 2), SENTINEL, numpy.uint8)[:, :, 3:13]
    y_out = numpy.full((2, 7, 30), SENTINEL, numpy.uint8)[:, :, 4:23]
    rgb2ycbcr.to_nv12(rgb, out=(y_out, cbcr))
    assert_same((y_out, cbcr), (y, numpy.stack([cb, cr], axis=-1)))


def test_a_crop_is_read_without_a_copy():
    frame = in_layout(formula.frame((540, 1000, 3), seed=8), "bgra")
    crop = frame[:, :960]
    out = [numpy.empty((540, 960), numpy.uint8) for _ in range(3)]
    tracemalloc.start()
    try:
        rgb2ycbcr.to_planes(crop, out=out, layout="bgra")
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < crop.nbytes // 4, f"{peak} bytes allocated to convert a crop of {crop.nbytes}"
    assert_same(out, formula.planes(numpy.ascontiguousarray(crop[..., 2::-1])))
    # A pixel stride other than the pixel's is copied, and converts the same.
    assert_same(rgb2ycbcr.to_planes(frame[:, ::2], layout="bgra"),
                formula.planes(numpy.ascontiguousarray(frame[:, ::2, 2::-1])))


def test_refusals_write_nothing():
    pixels = in_layout(formula.frame((4, 6, 3)), "rgba")
    y = numpy.full((4, 6), SENTINEL, numpy.uint8)
    cb, cr = (numpy.full((4, 6), SENTINEL, numpy.uint8) for _ in range(2))
    cases = [
        (dict(layout="bgr"), 'the layout "bgr" has 3 bytes a pixel, not the 4'),
        (dict(layout="RGBA"), '"rgb", "bgr", "rgba", "bgra", "argb" or "abgr"'),
        (dict(out=(y, numpy.full((4, 12), SENTINEL, numpy.uint8)[:, ::2], cr)), r"out\[1\] must be C-contiguous"),
        (dict(out=(y, cb, numpy.full((8, 6), SENTINEL, numpy.uint8)[::-2])), r"out\[2\] must be C-contiguous"),
        (dict(out=(y, cb, y)), r"out\[0\] and out\[2\] overlap"),
    ]
    for arguments, message in cases:
        with pytest.raises(ValueError, match=message):
            rgb2ycbcr.to_planes(pixels, **arguments)
    assert all((plane == SENTINEL).all() for plane in (y, cb, cr))


def test_documented_in_the_docstrings_and_stubs():
    for function in (rgb2ycbcr.to_planes, rgb2ycbcr.to_nv12):
        assert "layout" in function.__doc__
    assert '"bgra"' in rgb2ycbcr.to_planes.__doc__ and "frame[:, :1920]" in rgb2ycbcr.to_planes.__doc__
    stubs = open(rgb2ycbcr.__file__.replace("__init__.py", "__init__.pyi")).read()
    assert '_Layout = Literal["rgb", "bgr", "rgba", "bgra", "argb", "abgr"]' in stubs
    assert stubs.count("layout: _Layout | None = None") == 2
