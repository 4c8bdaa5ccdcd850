// The lane rules on RISC-V's vector extension (RVV 1.0), eight blocks at a
// time, as many as a register of VLEN 1024 holds: for processors whose
// registers are that long or longer.
#pragma once

#include "block_geometry.h"
#include "rules/rvv_registers-inl.h"
#include "rules/saturated_product-inl.h"
#include "vector_types.h"

#include <array>
#include <concepts>
#include <utility>

namespace vector_ops::rvv1024 {

inline constexpr int vector_blocks = 8;
RVV_REGISTERS(1024, m1, mf2);

#include "rules/rvv-inl.h"

// Two rows of this many blocks outgrow the 32 vector registers, and spills
// would take slots of the build's register length, not the machine's: the
// forms over two rows go to the next narrower path.
#define VECTOR_OPS_TWO_ROWS_TO_NARROWER

} // namespace vector_ops::rvv1024
