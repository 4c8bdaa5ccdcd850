"""RGB to Y, Cb and Cr with the AltiVec routine's exact fixed-point results.

The conversion is BT.601 at limited range, with Q15 weights whose products
are each rounded before they join the sum: the bytes are those of the C and
C++ library and of the rgb2ycbcr command, on every processor.

    >>> import numpy, rgb2ycbcr
    >>> frame = numpy.zeros((1080, 1920, 3), numpy.uint8)
    >>> y, cb, cr = rgb2ycbcr.to_planes(frame)
    >>> int(y[0, 0]), int(cb[0, 0]), int(cr[0, 0])
    (16, 128, 128)

to_planes(rgb, threads=1, out=None)  the planes Y, Cb and Cr
to_planes(rgb, chroma="420")         the same with the chroma subsampled
to_planes(rgba, layout="bgra")       from 4-byte pixels, in any byte order
to_nv12(rgb, threads=1, out=None)    4:2:0 as Y and one plane of Cb, Cr pairs
to_blocks(rgb, threads=1)            the routine's block layout
path()                               the path this processor runs
y4m_header(width, height)            the header of a y4m stream of such frames
rgb2ycbcr.dask.to_planes(array)      the planes of a Dask array of frames
rgb2ycbcr.dask.stacked_planes(array) the same as one array (3, n, h, w)
rgb2ycbcr.dask.map_frames(f, array, dtype)  f(planes) of each frame, where it converts
"""
from . import _rgb2ycbcr

__version__ = _rgb2ycbcr.__version__
__all__ = ["to_planes", "to_nv12", "to_blocks", "path", "y4m_header", "__version__"]


# Functions of this module rather than the extension's own, so that pickle
# finds them by name (a worker process, a Dask task).
def to_planes(rgb, threads=1, out=None, chroma="444", layout=None):
    """Convert 8-bit RGB to the planes (y, cb, cr).

    rgb: uint8 of shape (h, w, 3) or (h, w, 4) for a frame, (n, h, w, 3) or
        (n, h, w, 4) for n frames, or any flat buffer of whole pixels
        (bytes, bytearray, memoryview).  Rows at any stride, such as a crop
        frame[:, :1920] or every other row frame[::2], and frames at any
        distance are read where they lie, with no copy; an array whose
        pixels or bytes are not side by side within a row (frame[:, ::2],
        frame[:, ::-1], frame[..., ::-1]) is copied to a contiguous one
        first.
    layout: where R, G and B lie in a pixel: "rgb" (the default for 3
        channels and flat buffers) or "bgr", 3 bytes; "rgba" (the default
        for 4 channels), "bgra", "argb" or "abgr", 4 bytes whose alpha or
        padding byte is never read, so RGBx, BGRx, xRGB and xBGR are these.
        The bytes are those of the same pixels as RGB.
    threads: 1 converts on the calling thread alone, 0 on as many threads
        as help; the bytes are the same for every count.  The GIL is
        released while the pixels convert, so Python threads convert side
        by side.
    out: three writable uint8 arrays or buffers (y, cb, cr), each of the
        planes' shape, with its bytes side by side within a row but rows at
        any stride (a view into a larger plane), or flat with one byte a
        pixel, to convert into without allocating; they are what is
        returned.

    chroma: "444", the default, a Cb and a Cr a pixel; "422" or "420" for
        each Cb (Cr) the rounded mean of the routine's own over the 2
        pixels side by side, or the 2x2, that it covers, those that are
        there in a last odd column or row, so that it sits at their centre
        (y4m C422 and C420jpeg, GStreamer chroma-site=jpeg).  Subsampled
        chroma takes a frame or frames, not a flat buffer.

    Returns three uint8 arrays of shape (h, w), (n, h, w) or (p,): views of
    one block of memory, (3, ...), allocated at once.  With chroma "422"
    or "420", cb and cr are (h, (w + 1) // 2) or ((h + 1) // 2,
    (w + 1) // 2), per frame, and out takes those shapes.

    Raises TypeError for a dtype other than uint8, ValueError for another
    shape (the message says which was expected), a layout of other than
    the array's channels, an output that is read-only, of the wrong size,
    with a stride other than 1 within its rows, or overlaps the input or
    another, or a negative thread count.  Nothing is written then.
    """
    return _rgb2ycbcr.to_planes(rgb, chroma, threads, out, layout)


def to_nv12(rgb, threads=1, out=None, layout=None):
    """Convert 8-bit RGB to 4:2:0 as NV12: the planes (y, cbcr).

    y is to_planes's; cbcr, of shape ((h + 1) // 2, (w + 1) // 2, 2) per
    frame, holds each Cb of to_planes(rgb, chroma="420") followed by its Cr,
    the bytes NV12 has.  rgb is a frame (h, w, 3 or 4) or frames (n, h, w,
    3 or 4); out, two planes of those shapes (or flat with as many bytes);
    threads, layout, strides and the errors as for to_planes.
    """
    return _rgb2ycbcr.to_nv12(rgb, threads, out, layout)


def to_blocks(rgb, threads=1):
    """Convert 8-bit RGB to the routine's block layout.

    For every 16 pixels, 16 Y values, then 16 Cb, then 16 Cr: uint8 of shape
    (blocks, 3, 16), or (n, blocks, 3, 16) for n frames, where blocks is a
    frame's pixels divided by 16, rounded up.  The last block of each frame
    is padded with black pixels, whose lanes hold (16, 128, 128), so a
    batch gives each frame's blocks as that frame alone would.
    bytes(result) is the layout as the C interface writes it.

    rgb, threads and the errors are as for to_planes.
    """
    return _rgb2ycbcr.to_blocks(rgb, threads)


def path():
    """The conversion path this processor runs, chosen once from what it reports.

    For example "avx512vbmi", "avx2", "ssse3", "neon_rdm" or "portable";
    every path gives the same bytes.
    """
    return _rgb2ycbcr.path()


def y4m_header(width, height, rate=(25, 1), chroma="444"):
    """The header of a YUV4MPEG2 stream of width x height frames, as bytes.

    b"YUV4MPEG2 W1920 H1080 F25:1 Ip A1:1 C444 XCOLORRANGE=LIMITED\\n", the
    command's own; each frame then follows as b"FRAME\\n" and its planes.
    rate: (frames, seconds), frames a second as a fraction.
    chroma: "444" for to_planes's planes; "422" or "420" (C420jpeg) for
        planes halved across, or both ways, with the chroma between the
        pixels it stands for.

    Raises ValueError for another chroma, and for a side or a rate term of 0
    or above 2**31 - 1, which y4m readers take as int.
    """
    return _rgb2ycbcr.y4m_header(width, height, tuple(rate), chroma)
