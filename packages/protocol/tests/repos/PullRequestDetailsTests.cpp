// Sanitising of pull-request badges: caps, safe addresses, durations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nuvik/repos/PullRequestDetails.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik {
namespace {

using PullRequestDetails::sanitized;

std::string repeat(std::string_view piece, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += piece;
    return s;
}

PullRequestBadge badgeWith(std::optional<std::string> url) {
    PullRequestBadge b;
    b.number = 1;
    b.state = PullRequestBadge::State::open;
    b.url = std::move(url);
    return b;
}

TEST(PullRequestDetails, CappedBodyCutsBytesWithoutSplittingACharacter) {
    std::string exact(20480, 'a');
    EXPECT_EQ(PullRequestDetails::cappedBody(exact), exact);
    std::string twoByte(20479, 'a');
    twoByte.append("é");
    EXPECT_EQ(PullRequestDetails::cappedBody(twoByte), std::string(20479, 'a'));
    std::string threeByte(20478, 'a');
    threeByte.append("€");
    EXPECT_EQ(PullRequestDetails::cappedBody(threeByte), std::string(20478, 'a'));
    EXPECT_EQ(PullRequestDetails::cappedBody("short"), "short");
    EXPECT_EQ(PullRequestDetails::cappedBody(""), "");
}

TEST(PullRequestDetails, SafeURLKeepsOnlyPlainHttpsAddresses) {
    const std::string base = "https://github.com/";
    std::string longest = base + std::string(512 - base.size(), 'a');
    struct Case {
        std::string url;
        bool kept;
    } cases[] = {
        {"https://github.com/o/r/pull/1", true},
        {longest, true},
        {longest + "a", false},
        {"http://github.com/o/r", false},
        {"HTTPS://github.com/o/r", false},
        {"ftp://github.com/o/r", false},
        {"https://github.com/o r", false},
        {"https://github.com/o\nr", false},
        {"https://github.com/o\u00a0r", false},
        {"https://user@github.com/o/r", false},
        {"https://user:pw@github.com/o/r", false},
        {"https:///o/r", false},
        {"https:o/r", false},
        {"", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& c : cases) {
        auto out = PullRequestDetails::safeURL(c.url);
        EXPECT_EQ(out.has_value(), c.kept) << c.url;
        if (c.kept) {
            EXPECT_EQ(*out, c.url);
        }
        EXPECT_EQ(sanitized(badgeWith(c.url)).url.has_value(), c.kept) << c.url;
    }
    EXPECT_EQ(PullRequestDetails::safeURL(std::nullopt), std::nullopt);
}

TEST(PullRequestDetails, SanitizedCapsCheckRunsAndDropsImplausibleDurations) {
    PullRequestBadge b = badgeWith(std::nullopt);
    std::vector<PullRequestCICheck> runs;
    for (int i = 0; i < 41; ++i) runs.push_back({"run" + std::to_string(i), PullRequestCheck::State::passing, 1.0, std::nullopt});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double duration;
        bool kept;
    } durations[] = {{31'536'000, false}, {-1, false}, {inf, false}, {nan, false}, {31'535'999.5, true}, {0, true}};
    for (std::size_t i = 0; i < std::size(durations); ++i) runs[i].durationSeconds = durations[i].duration;
    runs[0].name = repeat("n", 81);
    runs[1].url = "http://ci.test/1";
    runs[2].url = "https://ci.test/2";
    b.checkRuns = runs;

    auto out = sanitized(b);
    ASSERT_EQ(out.checkRuns->size(), 40u);
    EXPECT_EQ(out.checkRuns->back().name, "run39");
    for (std::size_t i = 0; i < std::size(durations); ++i)
        EXPECT_EQ(out.checkRuns->at(i).durationSeconds.has_value(), durations[i].kept) << i;
    EXPECT_EQ(out.checkRuns->at(0).name, repeat("n", 80));
    EXPECT_EQ(out.checkRuns->at(1).url, std::nullopt);
    EXPECT_EQ(out.checkRuns->at(2).url, "https://ci.test/2");

    b.checkRuns = std::vector<PullRequestCICheck>{};
    EXPECT_EQ(sanitized(b).checkRuns, std::vector<PullRequestCICheck>{});
}

TEST(PullRequestDetails, SanitizedCapsTextsByCharactersAndBodyByBytes) {
    PullRequestBadge b = badgeWith(std::nullopt);
    b.title = repeat("\U0001F1EB\U0001F1F7", 300);  // flags: two scalars, one character
    PullRequestMetadata m;
    m.body = std::string(20481, 'b');
    std::vector<std::string> labels;
    for (int i = 0; i < 33; ++i) labels.push_back(i == 0 ? repeat("é", 90) : "l" + std::to_string(i));
    m.labels = labels;
    m.author = repeat("a", 81);
    m.baseBranch = repeat("b", 201);
    m.headBranch = repeat("h", 200);
    m.reviewDecision = PullRequestMetadata::ReviewDecision::approved;
    b.metadata = m;
    b.failingCount = 3;
    b.detailsAvailable = true;

    auto out = sanitized(b);
    EXPECT_EQ(*out.title, repeat("\U0001F1EB\U0001F1F7", 240));
    const auto& om = *out.metadata;
    EXPECT_EQ(om.body->size(), 20480u);
    EXPECT_EQ(om.bodyTruncated, true);
    ASSERT_EQ(om.labels->size(), 32u);
    EXPECT_EQ(om.labels->front(), repeat("é", 80));
    EXPECT_EQ(om.labels->back(), "l31");
    EXPECT_EQ(om.author, repeat("a", 80));
    EXPECT_EQ(om.baseBranch, repeat("b", 200));
    EXPECT_EQ(om.headBranch, repeat("h", 200));
    EXPECT_EQ(om.reviewDecision, PullRequestMetadata::ReviewDecision::approved);
    EXPECT_EQ(out.failingCount, 3);
    EXPECT_EQ(out.detailsAvailable, true);
    EXPECT_EQ(sanitized(out), out);

    PullRequestBadge t = badgeWith(std::nullopt);
    t.title = repeat("x", 241);
    EXPECT_EQ(text::graphemeCount(*sanitized(t).title), 240u);
}

TEST(PullRequestDetails, BodyTruncatedFollowsTheBody) {
    struct Case {
        std::optional<std::string> body;
        std::optional<bool> truncated;
        std::optional<bool> expected;
    } cases[] = {
        {"short", std::nullopt, false},
        {"short", true, true},
        {std::string(20481, 'x'), std::nullopt, true},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        PullRequestBadge b = badgeWith(std::nullopt);
        b.metadata = PullRequestMetadata{};
        b.metadata->body = c.body;
        b.metadata->bodyTruncated = c.truncated;
        EXPECT_EQ(sanitized(b).metadata->bodyTruncated, c.expected);
    }
}

}  // namespace
}  // namespace nuvik
