// The lane rules on AArch64 NEON as ARMv8.0 has it, without the rounding
// multiply-accumulate.
#pragma once

#include "rules/saturated_product-inl.h"
#include "vector_types.h"

#include <arm_neon.h>

#include <bit>
#include <concepts>
#include <cstdint>
#include <type_traits>

namespace vector_ops::neon {

#include "rules/neon-inl.h"

// vmhraddshs as SQRDMULH then SQADD, SQRDMULH being a rounding Q15
// multiply that saturates on its own.
inline s16x8 vec_mradds(s16x8 a, s16x8 b, s16x8 c)
{
    const s16x8 product = rounding_product(a, b);
    if (known_zero(c)) // the routine's first term of each sum
        return product;
    return with_saturated_product_corrected(vqaddq_s16(product, c), a, b, c);
}

} // namespace vector_ops::neon
