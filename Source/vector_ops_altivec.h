// On the platform the processor's own vector types and operations serve;
// only the two reinterpretations are spelled as functions, so that the
// routine reads the same on every backend.
#pragma once

#include "vector_types.h"

#include <altivec.h>

inline constexpr int vector_blocks = 1;

inline s16x8 as_s16x8(u8x16 v) { return (s16x8)v; }
inline u8x16 as_u8x16(s16x8 v) { return (u8x16)v; }

// A plane holds one vector per block.
inline void store_plane(u8x16 v, u8x16* p) { vec_st(v, 0, p); }
