// Prints every operation's results on edge and seeded random lanes, one
// case a line: the operation, its operands and its results as 32 hex digits
// each (a vector's 16 bytes in memory order).  Run on the platform build
// under the emulator, its output is tests/data/altivec-ops.txt, against
// which the other builds test each of their backends.
#include "op_adapters.h"
#include "support.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using vectors = std::vector<u8x16>;

const int cases_per_operation = 192; // a multiple of 12

void print_vector(const u8x16& v)
{
    const bytes16 bytes = bytes_of(v);
    std::putchar(' ');
    for (std::uint8_t b : bytes)
        std::printf("%02x", b);
}

// Operands: halfword edge values in every lane position, then random bytes.
vectors operands(std::uint64_t seed)
{
    const std::int16_t edges[] = {-32768, -32767, -16385, -16384, -1, 0, 1, 255, 256, 16383, 16384, 32767, -9527, 8432};
    random_bits rng{seed};
    vectors v(cases_per_operation);
    for (int i = 0; i < cases_per_operation; ++i) {
        std::uint8_t bytes[16];
        for (int k = 0; k < 8; ++k) {
            const auto half =
                static_cast<std::uint16_t>(i < 64 ? edges[(i * 3 + k * (1 + i % 5) + seed * 5) % 14] : rng.half());
            bytes[2 * k] = static_cast<std::uint8_t>(half >> 8);
            bytes[2 * k + 1] = static_cast<std::uint8_t>(half);
        }
        std::memcpy(&v[i], bytes, 16);
    }
    return v;
}

void print_cases(const char* name, const std::vector<const vectors*>& in, const std::vector<const vectors*>& out)
{
    for (int i = 0; i < cases_per_operation; ++i) {
        std::printf("%s", name);
        for (const vectors* v : in)
            print_vector((*v)[i]);
        std::printf(" ->");
        for (const vectors* v : out)
            print_vector((*v)[i]);
        std::putchar('\n');
    }
}

} // namespace

int main()
{
    const op_adapters& ops = op_backends().front();
    const std::size_t n = cases_per_operation;
    const vectors a = operands(1), b = operands(2), c = operands(3);
    vectors r(n);

    ops.load_store(a.data(), r.data(), n);
    print_cases("load_store", {&a}, {&r});
    ops.perm(a.data(), b.data(), c.data(), r.data(), n);
    print_cases("perm", {&a, &b, &c}, {&r});
    ops.mergeh(a.data(), b.data(), r.data(), n);
    print_cases("mergeh", {&a, &b}, {&r});
    ops.mergel(a.data(), b.data(), r.data(), n);
    print_cases("mergel", {&a, &b}, {&r});
    ops.mradds(a.data(), b.data(), c.data(), r.data(), n);
    print_cases("mradds", {&a, &b, &c}, {&r});
    ops.adds(a.data(), b.data(), r.data(), n);
    print_cases("adds", {&a, &b}, {&r});
    ops.packsu(a.data(), b.data(), r.data(), n);
    print_cases("packsu", {&a, &b}, {&r});

    vectors lanes(8 * n);
    ops.splat(a.data(), lanes.data(), n);
    std::vector<vectors> splats(8, vectors(n));
    std::vector<const vectors*> splat_out;
    for (std::size_t lane = 0; lane < 8; ++lane) {
        std::copy(lanes.begin() + lane * n, lanes.begin() + (lane + 1) * n, splats[lane].begin());
        splat_out.push_back(&splats[lane]);
    }
    print_cases("splat", {&a}, splat_out);

    vectors immediates(4 * n);
    ops.splat_u8(immediates.data(), n);
    std::printf("splat_u8 ->");
    for (int k = 0; k < 4; ++k)
        print_vector(immediates[k * n]);
    std::putchar('\n');
}
