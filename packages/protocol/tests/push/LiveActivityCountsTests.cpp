#include <gtest/gtest.h>

#include <list>

#include "../support/WireTestSupport.hpp"
#include "nuvik/push/LiveActivityCounts.hpp"

namespace nuvik::test {
namespace {

TEST(LiveActivityCounts, Counting) {
    using S = SessionState;
    std::vector<S> states{S::working(), S::needsYou(NeedsYouReason::permission), S::needsYou(NeedsYouReason::question),
                          S::needsYou(NeedsYouReason::input), S::working(), S::idle(), S::done(), S::failed(),
                          S::unknown()};
    EXPECT_EQ(LiveActivityCounts::fromStates(std::span<const S>(states)), (LiveActivityCounts{2, 3}));
    EXPECT_EQ(LiveActivityCounts::fromStates(std::list<S>{S::idle(), S::done(), S::failed(), S::unknown()}),
              LiveActivityCounts{});
    EXPECT_EQ(LiveActivityCounts::fromStates(std::span<const S>()), LiveActivityCounts{});
    EXPECT_NE((LiveActivityCounts{1, 2}), (LiveActivityCounts{2, 1}));
}

TEST(LiveActivityCounts, WireForms) {
    EXPECT_EQ(wire(LiveActivityCounts{2, 3}), R"({"needsYou":3,"working":2})");
    EXPECT_EQ(read<LiveActivityCounts>(R"({"working":-4,"needsYou":-1})"), (LiveActivityCounts{-4, -1}));
    for (const char* bad : {R"({"working":1})", R"({"needsYou":1})", R"({"working":1.5,"needsYou":0})",
                            R"({"working":"1","needsYou":0})"})
        EXPECT_FALSE(read<LiveActivityCounts>(bad)) << bad;
}

}  // namespace
}  // namespace nuvik::test
