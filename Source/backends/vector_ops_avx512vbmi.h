// The lane rules on x86 AVX-512BW with AVX-512VBMI, whose two-table byte
// permute is vperm in one instruction.
#pragma once

#include "block_geometry.h"
#include "vector_types.h"

#include <immintrin.h>

#include <concepts>
#include <cstdint>
#include <utility>

namespace vector_ops::avx512vbmi {
#include "rules/avx512_width-inl.h"
} // namespace vector_ops::avx512vbmi
