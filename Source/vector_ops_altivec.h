// On the platform the processor's own vector types and operations serve;
// only the two reinterpretations are spelled as functions, so that the
// routine reads the same on every backend.
#pragma once

#include <altivec.h>

using u8x16 = __vector unsigned char;
using s16x8 = __vector signed short;

inline s16x8 as_s16x8(u8x16 v) { return (s16x8)v; }
inline u8x16 as_u8x16(s16x8 v) { return (u8x16)v; }
