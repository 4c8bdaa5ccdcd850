# Bare RGB on standard input, its Y, Cb and Cr planes on standard output,
# through the shared library with ctypes.
import ctypes, sys

library = ctypes.CDLL(sys.argv[1])  # the path of librgb2ycbcr.so.1
rgb = sys.stdin.buffer.read()
pixels = len(rgb) // 3
y, cb, cr = (ctypes.create_string_buffer(pixels) for _ in range(3))
code = library.ycbcr_rgb_to_planes(rgb, ctypes.c_size_t(len(rgb)), y, cb, cr, ctypes.c_size_t(pixels))
if code != 0:
    library.ycbcr_strerror.restype = ctypes.c_char_p
    sys.exit("to_planes.py: " + library.ycbcr_strerror(code).decode())
sys.stdout.buffer.write(y.raw + cb.raw + cr.raw)
