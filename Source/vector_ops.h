// The one seam between the routine and the machine: the two vector types
// (u8x16, s16x8), the reinterpretations between them, and the AltiVec
// operations the routine uses, under their AltiVec names.  Each backend is
// one header; this is the only place that chooses.
#pragma once

#if defined(__ALTIVEC__)
#include "vector_ops_altivec.h"
#else
#include "vector_ops_portable.h"
#endif
