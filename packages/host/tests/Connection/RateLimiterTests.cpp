#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "Connection/RateLimiter.hpp"

namespace nuvik::host {
namespace {
using namespace std::chrono_literals;
using Instant = RateLimiter::Instant;

Instant at(std::chrono::milliseconds t) { return std::chrono::hours(1) + t; }

TEST(RateLimiter, AllowsTheLimitPerWindowAndForgetsAnEventExactlyOneWindowOld) {
    RateLimiter limiter(5, 10s);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.allow("s", at(i * 1ms))) << i;
    EXPECT_FALSE(limiter.allow("s", at(9'999ms)));
    EXPECT_TRUE(limiter.allow("s", at(10'000ms)));  // the first is exactly one window old
    EXPECT_FALSE(limiter.allow("s", at(10'000ms)));
    EXPECT_TRUE(limiter.allow("s", at(10'001ms)));
}

TEST(RateLimiter, RefusalsAreNotRecordedSoTheyDoNotExtendTheWait) {
    RateLimiter limiter(3, 10s);
    EXPECT_TRUE(limiter.allow("k", at(0ms)));
    EXPECT_TRUE(limiter.allow("k", at(1'000ms)));
    EXPECT_TRUE(limiter.allow("k", at(2'000ms)));
    for (auto t : {3'000ms, 5'000ms, 9'999ms}) EXPECT_FALSE(limiter.allow("k", at(t)));
    EXPECT_TRUE(limiter.allow("k", at(10'000ms)));
    EXPECT_FALSE(limiter.allow("k", at(10'500ms)));
    EXPECT_TRUE(limiter.allow("k", at(11'000ms)));
}

TEST(RateLimiter, KeysAreCountedApartAndFutureInstantsStillCount) {
    RateLimiter limiter(1, 10s);
    EXPECT_TRUE(limiter.allow("a", at(20'000ms)));
    EXPECT_TRUE(limiter.allow("b", at(0ms)));
    // An instant later than now (the clock read out of order) still counts.
    EXPECT_FALSE(limiter.allow("a", at(5'000ms)));
    EXPECT_EQ(limiter.limit(), 1);
    EXPECT_EQ(limiter.window(), RateLimiter::Duration(10s));
}

TEST(RateLimiter, KeysWhoseEventsExpiredDoNotPileUp) {
    RateLimiter limiter(2, 10s);
    // A client inventing a new session id for every write.
    for (int i = 0; i < 10'000; ++i) EXPECT_TRUE(limiter.allow("session " + std::to_string(i), at(i * 10ms)));
    EXPECT_LT(limiter.keyCount(), 2'500u);
    // Keys still inside their window keep their events.
    EXPECT_TRUE(limiter.allow("session 9999", at(100'000ms)));
    EXPECT_FALSE(limiter.allow("session 9999", at(100'000ms)));
}

}  // namespace
}  // namespace nuvik::host
