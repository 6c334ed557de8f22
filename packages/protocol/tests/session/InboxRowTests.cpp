// The inbox extras of a session row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nuvik/session/InboxRow.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik {
namespace {

PullRequestBadge badge() {
    PullRequestBadge b;
    b.number = 12;
    b.state = PullRequestBadge::State::open;
    b.checks = PullRequestBadge::Checks::failing;
    b.failingCount = 2;
    return b;
}

TEST(InboxRow, CodesEachPresentFieldOnly) {
    const Date when = DateCoding::parse("2026-12-17T08:30:00Z").value();
    struct Case {
        InboxRow row;
        std::string json;
        bool empty;
    };
    const std::vector<Case> cases{
        {InboxRow{}, "{}", true},
        {InboxRow{std::nullopt, "", std::nullopt}, R"({"activityLine":""})", false},
        {InboxRow{when, std::nullopt, std::nullopt}, R"({"lastActivityAt":"2026-12-17T08:30:00Z"})", false},
        {InboxRow{std::nullopt, std::nullopt, badge()},
         R"({"pullRequest":{"checks":"failing","failingCount":2,"number":12,"state":"open"}})", false},
        {InboxRow{when, "Running tests", badge()},
         R"({"activityLine":"Running tests","lastActivityAt":"2026-12-17T08:30:00Z",)"
         R"("pullRequest":{"checks":"failing","failingCount":2,"number":12,"state":"open"}})",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.row.isEmpty(), c.empty) << c.json;
        EXPECT_EQ(WireCoding::wireEncoder().encode(c.row).value(), c.json);
        auto back = WireCoding::decoder().decode<InboxRow>(c.json);
        ASSERT_TRUE(back.has_value()) << c.json;
        EXPECT_EQ(*back, c.row);
    }
}

TEST(InboxRow, ReadsNullsAsAbsentAndRefusesBadValues) {
    auto nulls = WireCoding::decoder().decode<InboxRow>(
        R"({"activityLine":null,"lastActivityAt":null,"pullRequest":null,"pinned":true})");
    ASSERT_TRUE(nulls.has_value());
    EXPECT_TRUE(nulls->isEmpty());

    for (const char* bad : {R"({"lastActivityAt":"last tuesday"})", R"({"activityLine":7})",
                            R"({"pullRequest":{"state":"open"}})", R"({"pullRequest":"#12"})", R"([])"})
        EXPECT_FALSE(WireCoding::decoder().decode<InboxRow>(bad).has_value()) << bad;
}

TEST(InboxRow, ActivityLineIsCutToItsLimitByWhoeverSetsIt) {
    std::string exact;
    for (int i = 0; i < 120; ++i) exact += "\xC3\xA9";  // é, 2 bytes each
    EXPECT_EQ(WireLimits::truncate(exact, WireLimits::maxActivityCharacters), exact);
    std::string cut = WireLimits::truncate(exact + "x", WireLimits::maxActivityCharacters);
    EXPECT_EQ(cut, exact.substr(0, 238) + "\xE2\x80\xA6");
    EXPECT_EQ(text::graphemeCount(cut), 120u);
}

}  // namespace
}  // namespace nuvik
