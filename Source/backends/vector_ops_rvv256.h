// The lane rules on RISC-V's vector extension (RVV 1.0), two blocks at a
// time: their vectors in 256-bit register groups, a register pair at VLEN
// 128 and one register at VLEN 256 or more.
#pragma once

#include "block_geometry.h"
#include "rules/rvv_registers-inl.h"
#include "rules/saturated_product-inl.h"
#include "vector_types.h"

#include <array>
#include <concepts>
#include <utility>

namespace vector_ops::rvv256 {

inline constexpr int vector_blocks = 2;
RVV_REGISTERS(256, m2, m1);

#include "rules/rvv-inl.h"

// Two rows of this many blocks outgrow the 32 vector registers, and spills
// would take slots of the build's register length, not the machine's: the
// forms over two rows go to the next narrower path.
#define VECTOR_OPS_TWO_ROWS_TO_NARROWER

} // namespace vector_ops::rvv256
