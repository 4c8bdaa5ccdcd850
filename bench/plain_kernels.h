// Plain kernels of the per-pixel formula, written the way one would write it
// straight for one instruction set: contenders in the benchmark for the
// routine's x86 and NEON paths, not part of the library.  Each has the
// routine's contract for whole blocks: RGB_size bytes of interleaved RGB in,
// the blocks' Y, Cb and Cr vectors out.
#pragma once

#include "vector_types.h"

#include <span>

struct plain_kernel {
    const char* name;
    bool (*runs)();
    void (*convert)(const u8x16* RGB_ptr, int RGB_size, u8x16* YCC_ptr);
};

// The kernels of this build (none but on x86-64 and AArch64), whether or not the
// processor runs them.
std::span<const plain_kernel> plain_kernels();
