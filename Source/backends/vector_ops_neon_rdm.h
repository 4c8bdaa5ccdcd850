// The lane rules on AArch64 NEON with ARMv8.1's rounding doubling
// multiply-accumulate (RDM).
#pragma once

#include "vector_types.h"

#include <arm_neon.h>

#include <bit>
#include <concepts>
#include <cstdint>
#include <type_traits>

namespace vector_ops::neon_rdm {

#include "rules/neon-inl.h"

// vmhraddshs is SQRDMLAH: sat16(((c << 16) + 2ab + 2^15) >> 16), which is
// c + floor((ab + 2^14) / 2^15) with one saturation on the whole sum.
inline s16x8 vec_mradds(s16x8 a, s16x8 b, s16x8 c)
{
    if (known_zero(c)) // the routine's first term of each sum
        return rounding_product(a, b);
    return known_splat(b) ? vqrdmlahq_laneq_s16(c, a, b, 0) : vqrdmlahq_s16(c, a, b);
}

} // namespace vector_ops::neon_rdm
