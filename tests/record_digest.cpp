// Prints the digest of RGB2YCbCr's output for the pseudo-random megabyte of
// the tests, as 16 hex digits.  Run on the platform build under the
// emulator, its output is tests/data/digest.txt.
#include "rbg2ycbcr.h"
#include "support.h"

#include <cstdio>

int main() { std::printf("%016llx\n", static_cast<unsigned long long>(digest_of_pseudo_random_blocks(RGB2YCbCr))); }
