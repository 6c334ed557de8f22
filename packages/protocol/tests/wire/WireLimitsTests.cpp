// Cutting user-visible text to a limit of characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik {
namespace {

const std::string ellipsis = "\xE2\x80\xA6";
const std::string eAcute = "e\xCC\x81";
const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string flagFR = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";

TEST(WireLimits, TruncatesByGraphemeClusters) {
    struct Case {
        std::string text;
        std::int64_t limit;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"hello", 5, "hello"},
        {"hello", 6, "hello"},
        {"hello", 4, "hel" + ellipsis},
        {"hello", 1, ellipsis},
        {"hello", 0, ellipsis},
        {"", 0, ""},
        {"", 3, ""},
        {eAcute + eAcute + eAcute, 3, eAcute + eAcute + eAcute},  // 9 bytes, 3 characters
        {eAcute + eAcute + eAcute, 2, eAcute + ellipsis},
        {thumbs + thumbs + thumbs, 2, thumbs + ellipsis},
        {"a" + family + "b", 3, "a" + family + "b"},
        {"a" + family + "bc", 3, "a" + family + ellipsis},
        {flagFR + flagFR + flagFR, 2, flagFR + ellipsis},
        {"x\r\ny", 3, "x\r\ny"},
    };
    for (const auto& c : cases) EXPECT_EQ(WireLimits::truncate(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
}

TEST(WireLimits, CutTextIsExactlyTheLimitLong) {
    std::string line;
    for (int i = 0; i < 130; ++i) line += (i % 3 == 0) ? eAcute : (i % 3 == 1 ? thumbs : std::string("w"));
    std::string cut = WireLimits::truncate(line, WireLimits::maxActivityCharacters);
    EXPECT_EQ(text::graphemeCount(cut), 120u);
    EXPECT_EQ(text::prefixGraphemes(cut, 119), text::prefixGraphemes(line, 119));
    EXPECT_TRUE(cut.ends_with(ellipsis));

    std::string exact = text::prefixGraphemes(line, 120);
    EXPECT_EQ(WireLimits::truncate(exact, WireLimits::maxActivityCharacters), exact);
}

TEST(WireLimits, HoldsTheSharedConstants) {
    static_assert(WireLimits::maxFrameBytes == 262'144 && WireLimits::maxScreenBytes == 196'608);
    static_assert(WireLimits::maxTextCharacters == 16'384 && WireLimits::maxComposerCharacters == 32'768);
    static_assert(WireLimits::maxPreviewCharacters == 200 && WireLimits::maxActivityCharacters == 120);
    static_assert(WireLimits::maxSubagents == 12 && WireLimits::maxSubagentIDCharacters == 64);
    static_assert(WireLimits::maxStartTargets == 32 && WireLimits::maxRecentConversations == 30);
    static_assert(WireLimits::maxStartBriefBytes == 16'384 && WireLimits::maxDiffLines == 2'000);
    static_assert(WireLimits::maxChangedFiles == 300 && WireLimits::maxPathCharacters == 1'024);
    static_assert(WireLimits::maxPullRequestChecks == 40 && WireLimits::maxDiffLineCharacters == 400);
    static_assert(WireLimits::maxCommitMessageCharacters == 4'096 && WireLimits::maxRepos == 200);
    static_assert(WireLimits::maxWorktreesPerRepo == 50 && WireLimits::maxRepoLogoBytes == 98'304);
    static_assert(WireLimits::maxAttachmentBytes == 20'971'520 && WireLimits::maxImagePreviewBytes == 20'971'520);
    static_assert(WireLimits::maxTextPreviewBytes == 524'288 && WireLimits::attachmentChunkBytes == 131'072);
    static_assert(WireLimits::maxThumbnailPixels == 1'024 && WireLimits::maxAttachmentsPerMessage == 6);
    static_assert(WireLimits::maxAttachmentNameCharacters == 120);
    SUCCEED();
}

}  // namespace
}  // namespace nuvik
