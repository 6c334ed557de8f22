// The parking record and the rule that hides a parked session.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <unordered_set>
#include <vector>

#include "nuvik/session/SessionParking.hpp"

namespace nuvik {
namespace {

using namespace std::chrono_literals;

Date at(std::string_view text) { return DateCoding::parse(text).value(); }

const std::vector<SessionState> shownUnlessParked{SessionState::working(), SessionState::idle(), SessionState::done(),
                                                  SessionState::failed(), SessionState::unknown()};
const std::vector<SessionState> needingYou{SessionState::needsYou(NeedsYouReason::permission),
                                           SessionState::needsYou(NeedsYouReason::question),
                                           SessionState::needsYou(NeedsYouReason::input)};

TEST(SessionParking, OpenEndedParkingHidesEveryStateButNeedsYou) {
    SessionParking parking{at("2026-12-17T08:00:00Z"), std::nullopt};
    for (const auto& state : shownUnlessParked) {
        EXPECT_TRUE(parking.hides(state, at("2026-12-17T08:00:01Z")));
        EXPECT_TRUE(parking.hides(state, at("2126-01-01T00:00:00Z")));
    }
    for (const auto& state : needingYou) EXPECT_FALSE(parking.hides(state, at("2026-12-17T08:00:01Z")));
}

TEST(SessionParking, EndsExactlyAtUntil) {
    Date until = at("2026-12-17T09:00:00Z");
    SessionParking parking{at("2026-12-17T08:00:00Z"), until};
    EXPECT_TRUE(parking.hides(SessionState::idle(), until - 1ms));
    EXPECT_TRUE(parking.hides(SessionState::idle(), until - 1us));
    EXPECT_FALSE(parking.hides(SessionState::idle(), until));
    EXPECT_FALSE(parking.hides(SessionState::idle(), until + 1s));

    SessionParking yearAhead{at("2026-12-17T08:00:00Z"), at("2027-12-17T08:00:00Z")};
    for (const auto& state : needingYou) EXPECT_FALSE(yearAhead.hides(state, at("2026-12-17T08:00:01Z")));

    // `since` plays no part, even when it lies after `at` or after `until`.
    for (Date since : {at("2026-12-17T08:59:59Z"), at("2030-01-01T00:00:00Z")}) {
        SessionParking odd{since, until};
        EXPECT_TRUE(odd.hides(SessionState::done(), until - 1s));
        EXPECT_FALSE(odd.hides(SessionState::done(), until));
    }
}

TEST(SessionParking, CodesSinceAndOptionalUntil) {
    SessionParking open{at("2026-12-17T08:00:00Z"), std::nullopt};
    SessionParking closed{at("2026-12-17T08:00:00Z"), at("2026-12-18T08:00:00Z")};
    EXPECT_EQ(WireCoding::wireEncoder().encode(open).value(), R"({"since":"2026-12-17T08:00:00Z"})");
    EXPECT_EQ(WireCoding::wireEncoder().encode(closed).value(),
              R"({"since":"2026-12-17T08:00:00Z","until":"2026-12-18T08:00:00Z"})");

    for (const char* json : {R"({"since":"2026-12-17T08:00:00Z"})", R"({"since":"2026-12-17T08:00:00Z","until":null})",
                             R"({"since":"2026-12-17T08:00:00Z","reason":"lunch"})"}) {
        auto r = WireCoding::decoder().decode<SessionParking>(json);
        ASSERT_TRUE(r.has_value()) << json;
        EXPECT_EQ(*r, open);
    }
    auto back = WireCoding::decoder().decode<SessionParking>(R"({"since":"2026-12-17T08:00:00Z","until":"2026-12-18T08:00:00Z"})");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, closed);

    for (const char* bad : {R"({"until":"2026-12-18T08:00:00Z"})", R"({"since":"yesterday"})", R"({"since":null})",
                            R"({"since":"2026-12-17T08:00:00Z","until":"soon"})"})
        EXPECT_FALSE(WireCoding::decoder().decode<SessionParking>(bad).has_value()) << bad;
}

TEST(SessionParking, FractionsOfASecondDoNotSurviveTheWire) {
    SessionParking precise{at("2026-12-17T08:00:00Z") + 250ms, at("2026-12-18T08:00:00Z") + 500ms};
    auto back = WireCoding::decoder().decode<SessionParking>(WireCoding::wireEncoder().encode(precise).value());
    ASSERT_TRUE(back.has_value());
    EXPECT_NE(*back, precise);
    EXPECT_EQ(*back->until, at("2026-12-18T08:00:00Z"));
    // The received `until` is the one a client applies.
    EXPECT_FALSE(back->hides(SessionState::idle(), at("2026-12-18T08:00:00Z") + 100ms));
    EXPECT_TRUE(precise.hides(SessionState::idle(), at("2026-12-18T08:00:00Z") + 100ms));
}

TEST(SessionParking, HashesByValue) {
    SessionParking a{at("2026-12-17T08:00:00Z"), std::nullopt};
    SessionParking b{at("2026-12-17T08:00:00Z"), at("2026-12-17T08:00:00Z")};
    std::unordered_set<SessionParking> set{a, a, b};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace nuvik
