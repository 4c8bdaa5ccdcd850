"""The per-pixel formula of the routine, written independently of it in
numpy, and pseudo-random frames for the tests."""
import numpy

# (R, G, B) weights in Q15 and the offset of Y, Cb and Cr.
WEIGHTS = {
    "y": ((8432, 16425, 3176), 16),
    "cb": ((-4818, -9527, 14345), 128),
    "cr": ((14345, -12045, -2300), 128),
}


def _clamp16(v):
    return numpy.clip(v, -32768, 32767)


def _mradds(x, w, s):
    # Each product rounded on its own (floor of x*w + 2^14 over 2^15), then
    # added with saturation.
    return _clamp16((x * w + 16384) // 32768 + s)


def planes(rgb):
    """(y, cb, cr) of uint8 RGB of any shape (..., 3)."""
    c = numpy.asarray(rgb, numpy.int32)  # 255 times a weight fits
    r, g, b = c[..., 0], c[..., 1], c[..., 2]
    out = []
    for name in ("y", "cb", "cr"):
        (wr, wg, wb), offset = WEIGHTS[name]
        t = _mradds(b, wb, _mradds(g, wg, _mradds(r, wr, 0)))
        out.append(numpy.clip(_clamp16(t + offset), 0, 255).astype(numpy.uint8))
    return tuple(out)


def frame(shape, seed=1):
    return numpy.random.default_rng(seed).integers(0, 256, size=shape, dtype=numpy.uint8)


def all_colours():
    """The 2^24 colours as a (4096, 4096, 3) frame."""
    n = numpy.arange(1 << 24, dtype=numpy.uint32)
    return numpy.stack([n >> 16, (n >> 8) & 255, n & 255], axis=-1).astype(numpy.uint8).reshape(4096, 4096, 3)


def subsampled(rgb, chroma):
    """(y, cb, cr) of a frame (h, w, 3) or frames (n, h, w, 3) with the chroma
    of planes() averaged: "422" over the pixels 2k and 2k + 1 of a row,
    "420" over 2x2, rounding halves up, over the pixels that are there in a
    last odd column or row."""
    y, cb, cr = planes(rgb)
    rows = 2 if chroma == "420" else 1

    def mean(plane):
        p = plane.astype(numpy.int32)
        h, w = p.shape[-2:]
        total = numpy.zeros(p.shape[:-2] + ((h + rows - 1) // rows, (w + 1) // 2), numpy.int32)
        count = numpy.zeros(total.shape[-2:], numpy.int32)
        for dy in range(rows):
            for dx in range(2):
                part = p[..., dy::rows, dx::2]
                total[..., : part.shape[-2], : part.shape[-1]] += part
                count[: part.shape[-2], : part.shape[-1]] += 1
        return ((total + count // 2) // count).astype(numpy.uint8)

    return y, mean(cb), mean(cr)
