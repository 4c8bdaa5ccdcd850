// vmhraddshs from a rounding Q15 multiply that saturates on its own: the
// product (a * b + 2^14) >> 15 overflows only at -32768 * -32768, where such
// a multiply gives 32767 for 32768.  After the saturating add of c, the
// missing 1 is added where c is negative (for c >= 0 the sum saturates at
// 32767 either way).  When b is a constant without -32768, as the routine's
// weights are, the correction folds away.  Lanes is the backend's halfword
// lanes as a generic vector.
#pragma once

template <class Lanes>
inline Lanes with_saturated_product_corrected(Lanes sum, Lanes a, Lanes b, Lanes c)
{
    const Lanes wrapped = (a == -32768) & (b == -32768);
    return sum - (wrapped & (c >> 15));
}
