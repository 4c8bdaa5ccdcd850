// Built once per backend, like the routine.
#include "op_adapters.h"
#include "vector_ops.h"

#include <type_traits>
#include <utility>

// Applies a backend's vector operations to whole arrays in memory and gathers the resulting
// functions in one table, which is all that leaves the anonymous namespace. An adapter loads its
// operands at a vector index and a byte offset, applies one operation, and stores the result at
// the same place in r, or in one of several arrays laid end to end in r. Halfword operands pass
// through as_s16x8 after the load and halfword results through as_u8x16 before the store. Adapters
// that keep one vector or half per block step through the blocks themselves instead of using
// each_vector. No function checks its count.
VECTOR_OPS_BEGIN

namespace {

// Visits the arrays in the groups of vectors that the backend loads at once:
// vectors i to i + 2, and on a backend of several blocks the same vectors
// of the next blocks beside them.
template <class Visit>
void each_vector(std::size_t count, Visit visit)
{
    // Here i counts vectors and the second argument of visit counts bytes, as vec_ld and vec_st
    // take them. With vector_blocks 2, the step is 6 and offsets 0, 16 and 32 cover vectors i to i
    // + 5. A count that is not a multiple of the step would make the last round run past the
    // arrays.
    for (std::size_t i = 0; i < count; i += 3 * vector_blocks)
        for (int j = 0; j < 3; ++j)
            visit(i, 16 * j);
}

void load_store(const ::u8x16* a, ::u8x16* r, std::size_t count)
{
    // The lambda captures the pointers by value and adds i to them, leaving the byte offset to the
    // load and the store.
    each_vector(count, [=](std::size_t i, int at) { vec_st(vec_ld(at, a + i), at, r + i); });
}

void plane_store(const ::u8x16* a, int j, ::u8x16* r, std::size_t count)
{
    // One of every three vectors is kept, so the result index is i / 3, exact because i is a
    // multiple of 3. With j = 1 and i = 6, a[7] goes to r[2].
    for (std::size_t i = 0; i < count; i += 3 * vector_blocks)
        store_plane(vec_ld(16 * j, a + i), r + i / 3);
}

void perm(const ::u8x16* a, const ::u8x16* b, const ::u8x16* c, ::u8x16* r, std::size_t count)
{
    each_vector(count, [=](std::size_t i, int at) {
        // The loads go straight into vec_perm, so it sees whatever type vec_ld returns.
        // perm_values differs from this adapter in that point alone.
        vec_st(vec_perm(vec_ld(at, a + i), vec_ld(at, b + i), vec_ld(at, c + i)), at, r + i);
    });
}

void mergeh(const ::u8x16* a, const ::u8x16* b, ::u8x16* r, std::size_t count)
{
    each_vector(count,
                [=](std::size_t i, int at) { vec_st(vec_mergeh(vec_ld(at, a + i), vec_ld(at, b + i)), at, r + i); });
}

void mergel(const ::u8x16* a, const ::u8x16* b, ::u8x16* r, std::size_t count)
{
    each_vector(count,
                [=](std::size_t i, int at) { vec_st(vec_mergel(vec_ld(at, a + i), vec_ld(at, b + i)), at, r + i); });
}

// The lane number is an immediate, so each one is its own call.
template <int... n>
void splat_lanes(const ::u8x16* a, ::u8x16* r, std::size_t count, std::integer_sequence<int, n...>)
{
    // The vector is loaded once and the fold over the comma operator stores one splat for each n,
    // count vectors apart: with count 24, lane 3 of vector i lands in r[72 + i].
    each_vector(count, [=](std::size_t i, int at) {
        const s16x8 v = as_s16x8(vec_ld(at, a + i));
        (vec_st(as_u8x16(vec_splat(v, n)), at, r + n * count + i), ...);
    });
}

void splat(const ::u8x16* a, ::u8x16* r, std::size_t count)
{
    // The sequence 0 to 7 names the eight halfword lanes, so r must hold 8 * count vectors.
    splat_lanes(a, r, count, std::make_integer_sequence<int, 8>{});
}

void splat_u8(::u8x16* r, std::size_t count)
{
    // The immediate is a signed five-bit number, so -16 and 15 are its two ends. There is no
    // operand to load; each value fills an array of its own.
    each_vector(count, [=](std::size_t i, int at) {
        vec_st(vec_splat_u8(0), at, r + i);
        vec_st(vec_splat_u8(-1), at, r + count + i);
        vec_st(vec_splat_u8(15), at, r + 2 * count + i);
        vec_st(vec_splat_u8(-16), at, r + 3 * count + i);
    });
}

void mradds(const ::u8x16* a, const ::u8x16* b, const ::u8x16* c, ::u8x16* r, std::size_t count)
{
    each_vector(count, [=](std::size_t i, int at) {
        // Without as_s16x8 a little-endian backend would multiply halfwords whose bytes are
        // swapped.
        const s16x8 x =
            vec_mradds(as_s16x8(vec_ld(at, a + i)), as_s16x8(vec_ld(at, b + i)), as_s16x8(vec_ld(at, c + i)));
        vec_st(as_u8x16(x), at, r + i);
    });
}

void adds(const ::u8x16* a, const ::u8x16* b, ::u8x16* r, std::size_t count)
{
    each_vector(count, [=](std::size_t i, int at) {
        vec_st(as_u8x16(vec_adds(as_s16x8(vec_ld(at, a + i)), as_s16x8(vec_ld(at, b + i)))), at, r + i);
    });
}

void packsu(const ::u8x16* a, const ::u8x16* b, ::u8x16* r, std::size_t count)
{
    each_vector(count, [=](std::size_t i, int at) {
        // The result is bytes already, so only the operands need converting.
        vec_st(vec_packsu(as_s16x8(vec_ld(at, a + i)), as_s16x8(vec_ld(at, b + i))), at, r + i);
    });
}

void perm_values(const ::u8x16* a, const ::u8x16* b, const ::u8x16* c, ::u8x16* r, std::size_t count)
{
    each_vector(count, [=](std::size_t i, int at) {
        // Declaring the three as u8x16 turns the loads into plain vectors before vec_perm gets
        // them, even where vec_ld returns some other type.
        const u8x16 x = vec_ld(at, a + i), y = vec_ld(at, b + i), z = vec_ld(at, c + i);
        vec_st(u8x16(vec_perm(x, y, z)), at, r + i);
    });
}

void half_store(const ::u8x16* a, int j, std::uint8_t* low, std::uint8_t* high, std::size_t count)
{
    // The division comes first: i / 3 is the block number and 8 the bytes it takes in each area,
    // so i = 6 writes from low + 16 and high + 16. Neither address need be a multiple of 16.
    for (std::size_t i = 0; i < count; i += 3 * vector_blocks)
        store_halves(vec_ld(16 * j, a + i), low + i / 3 * 8, high + i / 3 * 8);
}

void pair_add(const ::u8x16* a, const ::u8x16* b, ::u8x16* r, std::size_t count)
{
    each_vector(count, [=](std::size_t i, int at) {
        vec_st(as_u8x16(pair_adds(as_s16x8(vec_ld(at, a + i)), as_s16x8(vec_ld(at, b + i)))), at, r + i);
    });
}

void quotient(const ::u8x16* a, ::u8x16* r, std::size_t count)
{
    each_vector(count, [=](std::size_t i, int at) {
        // One load serves both divisors; the quotients by 4 start count vectors after those by 2.
        const s16x8 x = as_s16x8(vec_ld(at, a + i));
        vec_st(as_u8x16(rounded_quotient<2>(x)), at, r + i);
        vec_st(as_u8x16(rounded_quotient<4>(x)), at, r + count + i);
    });
}

// Each op its own pass, so that no backend holds more than one op's values
// (rvv1024's registers, filled, would spill at its own length).
template <class Means>
void store_means(const ::u8x16* a, const ::u8x16* b, const ::u8x16* c, const ::u8x16* d, ::u8x16* r, std::size_t count,
                 Means means)
{
    each_vector(count, [=](std::size_t i, int at) {
        // Reads the same position of whichever operand array it is given, so that the four
        // arguments of means line up.
        const auto x = [&](const ::u8x16* from) { return as_s16x8(vec_ld(at, from + i)); };
        vec_st(u8x16(means(x(a), x(b), x(c), x(d))), at, r + i);
    });
}

void pair_mean(const ::u8x16* a, const ::u8x16* b, const ::u8x16* c, const ::u8x16* d, ::u8x16* r, std::uint8_t* low,
               std::uint8_t* high, std::size_t count)
{
    // A function template cannot be passed as an argument, so a generic lambda wraps each one with
    // its divisor fixed. The four passes fill four consecutive arrays of r.
    store_means(a, b, c, d, r, count, [](auto... x) { return pair_means<2>(x...); });
    store_means(a, b, c, d, r + count, count, [](auto... x) { return pair_means<4>(x...); });
    store_means(a, b, c, d, r + 2 * count, count, [](auto... x) { return interleaved_pair_means<2>(x...); });
    store_means(a, b, c, d, r + 3 * count, count, [](auto... x) { return interleaved_pair_means<4>(x...); });
    each_vector(count, [=](std::size_t i, int at) {
        const auto x = [&](const ::u8x16* from) { return as_s16x8(vec_ld(at, from + i)); };
        // at / 16 is the vector's place j in its block. With count 24, i = 6 and at = 32, the half
        // number is 2 * 24 / 3 + 2 = 18 and the offset 144 bytes. Keeping each j in its own run
        // puts the halves of neighbouring blocks side by side, as in half_store.
        const std::size_t half = 8 * (at / 16 * count / 3 + i / 3);
        store_halves(pair_means<4>(x(a), x(b), x(c), x(d)), low + half, high + half);
    });
}

// Each weight and addend a literal, so that the backend sees them as the
// routine's constants.
template <std::size_t... k>
__attribute__((flatten)) void widened_sums_of(const ::u8x16* a, ::u8x16* r, std::size_t count,
                                              std::index_sequence<k...>)
{
    each_vector(count, [=](std::size_t i, int at) {
        const u8x16 x = vec_ld(at, a + i);
        // Widened by the merge with zero alone: a constant control would be
        // a whole-register load on RISC-V, tied to the build's length.
        const s16x8 widened = as_s16x8(vec_mergeh(vec_splat_u8(0), x));
        const auto term = [&](auto n) __attribute__((always_inline))
        {
            // A parameter is not a constant expression, but its type is: the index travels as an
            // integral_constant so that weight and addend can be constexpr.
            constexpr std::size_t j = decltype(n)::value;
            constexpr std::int16_t w = widened_terms[j].weight, c = widened_terms[j].addend;
            const s16x8 vWeight = {w, w, w, w, w, w, w, w}, vAddend = {c, c, c, c, c, c, c, c};
            const s16x8 sum = vec_mradds(widened, vWeight, vAddend);
            // Term j owns arrays 2j and 2j + 1, so term 5 writes its sum to array 10 and the sum
            // offset once more to array 11.
            vec_st(as_u8x16(sum), at, r + 2 * j * count + i);
            vec_st(as_u8x16(vec_adds(sum, vAddend)), at, r + (2 * j + 1) * count + i);
        };
        (term(std::integral_constant<std::size_t, k>()), ...);
    });
}

void widened_sums(const ::u8x16* a, ::u8x16* r, std::size_t count)
{
    widened_sums_of(a, r, count, std::make_index_sequence<std::size(widened_terms)>());
}

// The routine's loads: a backend's load_vector, where it gives one, which
// may know the block it loads from; else vec_ld.
template <int block_stride>
inline __attribute__((always_inline)) auto block_load(int offset, const ::u8x16* p)
{
    // The stride is passed as a type, so load_vector can know it at compile time. The requires
    // test depends on the template parameter, so a backend without load_vector makes it false
    // instead of failing to compile.
    constexpr std::integral_constant<int, block_stride> stride;
    if constexpr (requires { load_vector(offset, p, stride); })
        return load_vector(offset, p, stride);
    else
        return vec_ld(offset, p);
}

template <std::size_t g, std::size_t... k>
inline __attribute__((always_inline)) void gather(const ::u8x16* a, ::u8x16* r, std::size_t blocks,
                                                  std::index_sequence<k...>)
{
    constexpr block_gather tested = block_gathers_tested[g];
    // A block is 16 pixels, so pixel_bytes is at once the bytes of a pixel and the vectors of a
    // block: 3 gives a stride of 48 bytes.
    constexpr int stride = 16 * tested.pixel_bytes;
    const u8x16 control = {tested.control[k]...};
    const u8x16 z0 = vec_splat_u8(0);
    // With auto, the merges below receive exactly what vec_perm returned.
    const auto gathered =
        vec_perm(block_load<stride>(16 * tested.first, a), block_load<stride>(16 * (tested.first + 1), a), control);
    // Zero as the first operand becomes the high byte of each halfword. Gather g owns arrays 2g
    // and 2g + 1 of r, and the second stays unwritten where `both` is false.
    store_plane(as_u8x16(as_s16x8(vec_mergeh(z0, gathered))), r + 2 * g * blocks);
    if constexpr (tested.both)
        store_plane(as_u8x16(as_s16x8(vec_mergel(z0, gathered))), r + (2 * g + 1) * blocks);
}

// One gather over every block, in a function of its own, so that no more
// values are live at once than in the routine.
template <std::size_t g>
__attribute__((flatten, noinline)) void gather_blocks(const ::u8x16* a, ::u8x16* r, std::size_t blocks)
{
    constexpr int pixel_bytes = block_gathers_tested[g].pixel_bytes;
    // Input advances by whole blocks, output by one vector a block: for pixel_bytes 3, b = 2 reads
    // from a + 6 and writes from r + 2.
    for (std::size_t b = 0; b < blocks; b += vector_blocks)
        gather<g>(a + pixel_bytes * b, r + b, blocks, std::make_index_sequence<16>());
}

template <std::size_t... g>
void gathers_of_blocks(const ::u8x16* a, ::u8x16* r, std::size_t blocks, std::index_sequence<g...>)
{
    (gather_blocks<g>(a, r, blocks), ...);
}

void block_gathers(const ::u8x16* a, ::u8x16* r, std::size_t blocks)
{
    gathers_of_blocks(a, r, blocks, std::make_index_sequence<block_gathers_tested.size()>());
}

} // namespace

// The initialisers are positional and must follow the member order of op_adapters. Several members
// share a signature, such as mergeh, mergel, adds and packsu, so swapping two would still compile.
// The extern is needed because a const object at namespace scope otherwise has internal linkage.
extern const op_adapters adapters = {VECTOR_OPS_NAME, load_store, plane_store, perm,      mergeh,       mergel,
                                     splat,           splat_u8,   mradds,      adds,      packsu,       perm_values,
                                     half_store,      pair_add,   quotient,    pair_mean, widened_sums, block_gathers};

VECTOR_OPS_END
