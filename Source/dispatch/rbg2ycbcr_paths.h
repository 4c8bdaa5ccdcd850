// The conversion paths of this build, each callable on its own, for tests
// and benchmarks.  Every path is the whole routine, with RGB2YCbCr's
// contract and results, and its planar form RGB2YCbCr_planes's.
#pragma once

#include "conversion_path.h"
#include "rbg2ycbcr.h"

#include <span>

// Every path this build has, widest first.
std::span<const conversion_path> built_paths();

// The paths this processor can run, best first: the last ones of
// built_paths().  RGB2YCbCr takes the first.
std::span<const conversion_path> conversion_paths();

// The most blocks that a path of this build converts at once: how far a
// wide path's reads run ahead of its writes, and the group of vectors the
// op tests hand every backend.
int widest_blocks();
