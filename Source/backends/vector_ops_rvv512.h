// The lane rules on RISC-V's vector extension (RVV 1.0), four blocks at a
// time, as many as a register of VLEN 512 holds: for processors whose
// registers are that long or longer.
#pragma once

#include "block_geometry.h"
#include "rules/rvv_registers-inl.h"
#include "rules/saturated_product-inl.h"
#include "vector_types.h"

#include <array>
#include <concepts>
#include <utility>

namespace vector_ops::rvv512 {

inline constexpr int vector_blocks = 4;
RVV_REGISTERS(512, m1, mf2);

#include "rules/rvv-inl.h"

} // namespace vector_ops::rvv512
