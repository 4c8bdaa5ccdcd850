#include "main.h"
#include "rbg2ycbcr.h"
#include "vector_ops.h"

// Kept out of line so that a debugger can stop after each pass; a
// WebAssembly module, which no debugger watches, exports it for JavaScript
// to call.
#if defined(__wasm__)
[[gnu::noinline, clang::export_name("sample_pass")]]
#else
[[gnu::noinline]]
#endif
void sample_pass(u8x16 rgb[3], u8x16 ycc[3])
{
    // Grey levels 0 to 4, then the R byte of a sixth pixel.
    const u8x16 sample = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 0};
    vec_st(sample, 0, rgb);
    // 24 bytes are eight pixels, but the routine converts the whole block.
    RGB2YCbCr(rgb, 24, ycc);
    // Nothing in the program reads ycc.  This empty statement claims to read
    // all memory, so the optimiser must keep the pass and its stores.
    asm volatile("" : : "r"(ycc) : "memory");
}
