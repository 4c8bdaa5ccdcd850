// The RVV register types of a width and the intrinsics whose names carry a
// type, for the RVV rules (rvv-inl.h): BITS, the bits of the
// vectors of the blocks carried at once, and the register groups, by LMUL
// at the objects' VLEN, that hold them (M) and half of them (HALF).  A
// backend expands it inside its namespace.
#pragma once

#include <riscv_vector.h>

#include <cstddef>
#include <cstdint>

// Each block's eight bytes of a pack as doublewords, for the segment stores.
inline vuint64m1_t rvv_dwords(vuint8mf2_t a) { return __riscv_vreinterpret_u64m1(__riscv_vlmul_ext_u8m1(a)); }
inline vuint64m1_t rvv_dwords(vuint8m1_t a) { return __riscv_vreinterpret_u64m1(a); }

#define RVV_TYPE(kind, m) v##kind##m##_t

#define RVV_REGISTERS(BITS, M, HALF)                                                                                   \
    struct registers {                                                                                                 \
        typedef RVV_TYPE(uint8, M) bytes __attribute__((riscv_rvv_vector_bits(BITS)));                                 \
        typedef RVV_TYPE(int16, M) halves __attribute__((riscv_rvv_vector_bits(BITS)));                                \
        typedef RVV_TYPE(uint64, M) dwords __attribute__((riscv_rvv_vector_bits(BITS)));                               \
        static RVV_TYPE(uint8, M) load(const std::uint8_t* at, std::size_t n) { return __riscv_vle8_v_u8##M(at, n); }  \
        static RVV_TYPE(uint8, M) splat(std::uint8_t v, std::size_t n) { return __riscv_vmv_v_x_u8##M(v, n); }         \
        static RVV_TYPE(int16, M) splat(std::int16_t v, std::size_t n) { return __riscv_vmv_v_x_i16##M(v, n); }        \
        static RVV_TYPE(uint8, M) byte_numbers(std::size_t n) { return __riscv_vid_v_u8##M(n); }                       \
        static RVV_TYPE(uint16, M) half_numbers(std::size_t n) { return __riscv_vid_v_u16##M(n); }                     \
        static RVV_TYPE(uint64, M) dword_numbers(std::size_t n) { return __riscv_vid_v_u64##M(n); }                    \
        /* One colour of eight pixels from the first of them: a segment load of their 24 bytes. */                     \
        typedef RVV_TYPE(uint8, HALF) half_bytes;                                                                      \
        static half_bytes colour(const std::uint8_t* at, int k)                                                        \
        {                                                                                                              \
            const auto pixels = __riscv_vlseg3e8_v_u8##HALF##x3(at, 8);                                                \
            return k == 0 ? __riscv_vget_u8##HALF(pixels, 0)                                                           \
                : k == 1  ? __riscv_vget_u8##HALF(pixels, 1)                                                           \
                          : __riscv_vget_u8##HALF(pixels, 2);                                                           \
        }                                                                                                              \
        /* The same for pixels of four bytes: a strided load of that colour's eight bytes, one register where a */     \
        /* segment load of all four would hold four, which two rows of the widest paths cannot spare. */               \
        static half_bytes colour_of_four(const std::uint8_t* at, int k)                                                \
        {                                                                                                              \
            return __riscv_vlse8_v_u8##HALF(at + k, 4, 8);                                                             \
        }                                                                                                              \
        static RVV_TYPE(int16, M) zero_extended(half_bytes b, std::size_t n)                                           \
        {                                                                                                              \
            return __riscv_vreinterpret_i16##M(__riscv_vzext_vf2(b, n));                                               \
        }                                                                                                              \
        /* The pack's halves: unsigned halfwords, narrowed, and put side by side. */                                   \
        typedef RVV_TYPE(uint8, HALF) fixed_half_bytes __attribute__((riscv_rvv_vector_bits(BITS / 2)));               \
        static RVV_TYPE(uint16, M) as_unsigned(RVV_TYPE(int16, M) a) { return __riscv_vreinterpret_u16##M(a); }        \
        static RVV_TYPE(uint8, M) joined(half_bytes a, half_bytes b, std::size_t half)                                 \
        {                                                                                                              \
            return __riscv_vslideup(__riscv_vlmul_ext_u8##M(a), __riscv_vlmul_ext_u8##M(b), half, 2 * half);           \
        }                                                                                                              \
    }
