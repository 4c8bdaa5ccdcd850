// The lane rules on AArch64 NEON as ARMv8.0 has it, without the rounding
// multiply-accumulate.
#pragma once

#include "vector_types.h"

#include <arm_neon.h>

#include <bit>
#include <concepts>
#include <cstdint>

namespace vector_ops::neon {

#include "vector_ops_neon_rules.h"

// vmhraddshs as SQRDMULH then SQADD.  SQRDMULH saturates its product on its
// own: only at -32768 * -32768, where it gives 32767 for 32768.  There the
// missing 1 is added where c is negative (for c >= 0 the sum saturates at
// 32767 either way).  When b is a constant without -32768, as the routine's
// weights are, the correction folds away.
inline s16x8 vec_mradds(s16x8 a, s16x8 b, s16x8 c)
{
    const s16x8 product = vqrdmulhq_s16(a, b);
    if (known_zero(c)) // the routine's first term of each sum
        return product;
    const s16x8 wrapped = (s16x8)((a == -32768) & (b == -32768));
    return vqaddq_s16(product, c) - (wrapped & (c >> 15));
}

} // namespace vector_ops::neon
