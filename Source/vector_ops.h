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

#define VECTOR_OPS_STRING(x) #x
#define VECTOR_OPS_NAME_OF(name) VECTOR_OPS_STRING(name)
#define VECTOR_OPS_HEADER_OF(name) VECTOR_OPS_STRING(vector_ops_##name.h)
#define VECTOR_OPS_HEADER(name) VECTOR_OPS_HEADER_OF(name)

// A build with several paths (backend_list.h, made from backends.txt)
// compiles the routine once per backend, each time into the backend's own
// namespace, vector_ops::NAME, from its header vector_ops_NAME.h.  Code built
// for the baseline, and a build with one path, take VECTOR_OPS_ONLY, the
// table's choice by the compiler's macros, in the global namespace.  The x86
// backends see the vector types but not the portable operations, so that no
// call can reach those by argument-dependent lookup.
#if defined(VECTOR_OPS_TARGET)
#include VECTOR_OPS_HEADER(VECTOR_OPS_TARGET)
#define VECTOR_OPS_NAME VECTOR_OPS_NAME_OF(VECTOR_OPS_TARGET)
#define VECTOR_OPS_BEGIN namespace vector_ops::VECTOR_OPS_TARGET {
#define VECTOR_OPS_END }
#else
#include "backend_list.h"
#include VECTOR_OPS_HEADER(VECTOR_OPS_ONLY)
#define VECTOR_OPS_NAME VECTOR_OPS_NAME_OF(VECTOR_OPS_ONLY)
#define VECTOR_OPS_BEGIN
#define VECTOR_OPS_END
#endif
