// The two vector types as they lie in memory: the routine's areas are
// arrays of u8x16.  On the platform they are the processor's own types;
// elsewhere the compiler's generic vector types of the same size, with
// element k at byte k of a u8x16 and halfword lanes in the host's own byte
// order (the operations keep the platform's pairing of bytes into
// halfwords; see vector_ops_portable.h).
#pragma once

#if defined(__ALTIVEC__)
using u8x16 = __vector unsigned char;
using s16x8 = __vector signed short;
#else
#include <cstdint>
typedef std::uint8_t u8x16 __attribute__((vector_size(16)));
typedef std::int16_t s16x8 __attribute__((vector_size(16)));
#endif
