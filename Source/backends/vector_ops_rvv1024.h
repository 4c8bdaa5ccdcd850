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

} // namespace vector_ops::rvv1024
