/* The two vector types as they lie in memory: the routine's areas are
   arrays of u8x16.  On the platform they are the processor's own types;
   elsewhere the compiler's generic vector types of the same size, with
   element k at byte k of a u8x16 and halfword lanes in the host's own byte
   order (the operations keep the platform's pairing of bytes into
   halfwords; see backends/vector_ops_portable.h).  C and C++ alike. */
#ifndef RGB2YCBCR_VECTOR_TYPES_H
#define RGB2YCBCR_VECTOR_TYPES_H

#if defined(__ALTIVEC__)
typedef __vector unsigned char u8x16;
typedef __vector signed short s16x8;
#else
#include <stdint.h>
typedef uint8_t u8x16 __attribute__((vector_size(16)));
typedef int16_t s16x8 __attribute__((vector_size(16)));
#endif

#endif
