// The sample pass, called as main calls it.
#include "main.h"
#include "support.h"

#include <gtest/gtest.h>

namespace {

TEST(SamplePass, GivesTheGreyLevelsOfTheSampleAndBlackBeyond)
{
    u8x16 rgb[3] = {};
    u8x16 ycc[3];
    // Greys 3 and 4 both give 19 because each product rounds separately: for 4, 1 + 2 + 0 over 16.
    const bytes16 y = {16, 17, 18, 19, 19, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
    const bytes16 cb = {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128};
    // Grey 4 rounds to 2 - 1 + 0, hence 129.
    const bytes16 cr = {128, 128, 128, 128, 129, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128};
    for (int pass = 1; pass <= 3; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        // No expected byte is 0xEE, so output left unwritten fails in every pass.
        std::memset(ycc, 0xEE, sizeof ycc);
        sample_pass(rgb, ycc);
        EXPECT_EQ(bytes_of(ycc[0]), y);
        EXPECT_EQ(bytes_of(ycc[1]), cb);
        EXPECT_EQ(bytes_of(ycc[2]), cr);
        // Five pixels fill 15 bytes; the last starts a black sixth.
        EXPECT_EQ(bytes_of(rgb[0]), (bytes16{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 0}));
        EXPECT_EQ(bytes_of(rgb[1]), bytes16{});
        EXPECT_EQ(bytes_of(rgb[2]), bytes16{});
    }
}

} // namespace
