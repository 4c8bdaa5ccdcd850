// The one seam between the routine and the machine.  A backend supplies the
// value types u8x16 and s16x8, their reinterpretations as_s16x8 and
// as_u8x16, the AltiVec operations the routine uses under their AltiVec
// names, vector_blocks, the number of blocks its vectors carry at once, and
// store_plane, which stores a vector of each of those blocks side by side,
// as a plane holds them.  Each backend is one header, and this is the only
// place that chooses.
//
// The global u8x16 (vector_types.h) is a vector in memory and the type of
// the routine's areas.
#pragma once

// A build with several paths compiles the routine once per backend, each
// time into the backend's own namespace; a build with one path has none.
// The x86 backends see the vector types but not the portable operations, so
// that no call can reach those by argument-dependent lookup.
#if defined(VECTOR_OPS_AVX512)
#include "vector_ops_avx512.h"
#define VECTOR_OPS_TARGET avx512
#elif defined(VECTOR_OPS_AVX2)
#include "vector_ops_avx2.h"
#define VECTOR_OPS_TARGET avx2
#elif defined(VECTOR_OPS_SSSE3)
#include "vector_ops_ssse3.h"
#define VECTOR_OPS_TARGET ssse3
#elif defined(__ALTIVEC__)
#include "vector_ops_altivec.h"
#else
#include "vector_ops_portable.h"
#if defined(VECTOR_OPS_PORTABLE)
#define VECTOR_OPS_TARGET portable
#endif
#endif

#if defined(VECTOR_OPS_TARGET)
#define VECTOR_OPS_BEGIN namespace vector_ops::VECTOR_OPS_TARGET {
#define VECTOR_OPS_END }
#else
#define VECTOR_OPS_BEGIN
#define VECTOR_OPS_END
#endif
