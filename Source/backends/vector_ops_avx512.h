// The lane rules on x86 AVX-512BW.
#pragma once

#include "block_geometry.h"
#include "vector_types.h"

#include <immintrin.h>

#include <concepts>
#include <cstdint>
#include <utility>

namespace vector_ops::avx512 {
#include "rules/avx512_width-inl.h"
} // namespace vector_ops::avx512
