// The command's two-slot stages: order kept, memory bounded, and a failure
// carried back to the stage before.
#include "pipeline.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <vector>

namespace {

struct numbered {
    int number = -1;
};

TEST(Stage, WorksOnEveryItemInTheOrderHandedOver)
{
    std::vector<int> seen;
    std::set<const numbered*> slots;
    stage<numbered> worker([&](numbered& item) { seen.push_back(item.number); });
    for (int n = 0; n < 1000; ++n) {
        numbered& item = worker.next();
        slots.insert(&item);
        item.number = n;
        worker.hand_over(item);
    }
    worker.finish();
    std::vector<int> expected(1000);
    for (int n = 0; n < 1000; ++n)
        expected[static_cast<std::size_t>(n)] = n;
    EXPECT_EQ(seen, expected);
    // However long the stream, the same two items go back and forth.
    EXPECT_EQ(slots.size(), 2u);
}

// A stage that fails stops working, gives its items back undone, and says
// why to the stage before: from next() while it hands items over, or from
// finish() at the end.
TEST(Stage, AFailureEndsTheWorkAndReachesTheStageBefore)
{
    for (const int failing : {0, 3, 998}) {
        std::vector<int> seen;
        stage<numbered> worker([&](numbered& item) {
            seen.push_back(item.number);
            if (item.number == failing)
                throw std::runtime_error("item " + std::to_string(item.number));
        });
        std::string told;
        try {
            for (int n = 0; n < 999; ++n) {
                numbered& item = worker.next();
                item.number = n;
                worker.hand_over(item);
            }
            worker.finish();
        } catch (const std::runtime_error& e) {
            told = e.what();
        }
        EXPECT_EQ(told, "item " + std::to_string(failing));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), failing) << "items after the failure were worked on";
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(failing) + 1);
    }
}

// Two stages chained as the command chains them: the later one's failure
// ends the earlier one's work, and leaving early (as on a read error)
// neither hangs nor throws from the destructors.
TEST(Stage, ChainedStagesCarryALateFailureBackAndEndEarlyQuietly)
{
    std::vector<int> written;
    {
        stage<numbered> writer([&](numbered& item) {
            if (item.number == 5)
                throw std::runtime_error("cannot write");
            written.push_back(item.number);
        });
        stage<numbered> converter([&](numbered& item) {
            numbered& out = writer.next();
            out.number = item.number;
            writer.hand_over(out);
        });
        std::string told;
        try {
            for (int n = 0; n < 100; ++n) {
                numbered& item = converter.next();
                item.number = n;
                converter.hand_over(item);
            }
            converter.finish();
            writer.finish();
        } catch (const std::runtime_error& e) {
            told = e.what();
        }
        EXPECT_EQ(told, "cannot write");
    }
    EXPECT_EQ(written, (std::vector<int>{0, 1, 2, 3, 4}));
    {
        stage<numbered> abandoned([](numbered&) {});
        numbered& item = abandoned.next();
        abandoned.hand_over(item);
        abandoned.next();
    } // destroyed with an item handed over and one held
}

} // namespace
