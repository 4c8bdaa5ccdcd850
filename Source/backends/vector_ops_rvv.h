// The lane rules on RISC-V's vector extension (RVV 1.0), one block at a
// time: its vectors in 128-bit registers.  The path for what a wider one
// leaves, and for a processor whose registers hold one block.
#pragma once

#include "block_geometry.h"
#include "rules/rvv_registers-inl.h"
#include "rules/saturated_product-inl.h"
#include "vector_types.h"

#include <array>
#include <concepts>
#include <utility>

namespace vector_ops::rvv {

inline constexpr int vector_blocks = 1;
RVV_REGISTERS(128, m1, mf2);

#include "rules/rvv-inl.h"

} // namespace vector_ops::rvv
