#include <gtest/gtest.h>

#include "nuvik/transcript/TranscriptFrameBudget.hpp"

namespace nuvik::test {
namespace {

namespace Budget = TranscriptFrameBudget;
using Role = TranscriptEntry::Role;
const std::string ellipsis = "\u2026";

std::int64_t sizeOf(const TranscriptEntry& entry) { return Budget::encodedSize(entry); }

TranscriptEntry toolEntry(std::string text, std::string output) {
    auto entry = TranscriptEntry::make("t1", Role::tool, std::move(text), "Bash",
                                       DateCoding::parse("2026-01-01T00:00:00Z"), 42);
    entry.toolResult = ToolResult{false, std::nullopt, std::move(output), {"img"}};
    entry.userImageIDs = std::vector<std::string>{"u1"};
    return entry;
}

void withFileFields(TranscriptEntry& entry) {
    entry.toolFilePaths = std::vector<std::string>{std::string(300, 'p')};
    entry.fileSizes = std::map<std::string, std::int64_t>{{std::string(300, 'p'), 1}};
    entry.fileRefusals = std::map<std::string, FilePreviewRefusal>{{std::string(300, 'p'), FilePreviewRefusal::sensitive}};
}

TEST(TranscriptFrameBudget, TrimmedTable) {
    const std::string smile = "\U0001F600";  // 4 bytes
    struct Case {
        std::string text;
        std::int64_t dropping;
        std::string expected;
    } cases[] = {
        {"abcdef", 2, "a" + ellipsis},
        {"abcdef", 3, ellipsis},
        {"abcdef", 100, ellipsis},
        {"abcdef", 0, "abc" + ellipsis},
        {"", 1, ellipsis},
        {"", 0, ellipsis},
        {smile + smile + smile, 2, smile + ellipsis},  // room 7: one emoji, never half of the next
        {smile + smile + smile, 1, smile + smile + ellipsis},
        {"h\xC3\xA9llo", 1, "h" + ellipsis},  // room 2: the 2-byte letter does not fit
        {"h\xC3\xA9llo", 0, "h\xC3\xA9" + ellipsis},
        {"ab\xFF", 0, "ab" + ellipsis},  // the bad byte counts as the 3 bytes of U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(Budget::trimmed(c.text, c.dropping), c.expected) << c.text << " " << c.dropping;
    EXPECT_EQ(Budget::trimmed("abcdef", 2).size(), 4u);
}

TEST(TranscriptFrameBudget, EntryWithinBudgetComesBackEqual) {
    auto entry = toolEntry("hello", "world");
    auto exact = Budget::fitted(entry, sizeOf(entry));
    ASSERT_TRUE(exact);
    EXPECT_EQ(*exact, entry);
    auto roomy = Budget::fitted(entry, 1 << 20);
    ASSERT_TRUE(roomy);
    EXPECT_EQ(*roomy, entry);
}

TEST(TranscriptFrameBudget, ShortensTheLongerStringFirstThenTheOther) {
    auto entry = toolEntry(std::string(100, 'a'), std::string(90, 'b'));
    const std::int64_t budget = sizeOf(entry) - 150;
    auto fit = Budget::fitted(entry, budget);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->text, ellipsis);
    EXPECT_EQ(fit->toolResult->output, std::string(34, 'b') + ellipsis);
    EXPECT_LE(sizeOf(*fit), budget);
    // Nothing else changed.
    auto expected = entry;
    expected.text = fit->text;
    expected.toolResult->output = fit->toolResult->output;
    EXPECT_EQ(*fit, expected);
}

TEST(TranscriptFrameBudget, TieGoesToTheText) {
    auto entry = toolEntry(std::string(50, 'a'), std::string(50, 'b'));
    auto fit = Budget::fitted(entry, sizeOf(entry) - 10);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->text, std::string(37, 'a') + ellipsis);
    EXPECT_EQ(fit->toolResult->output, std::string(50, 'b'));
}

TEST(TranscriptFrameBudget, OutputIsCutWhenLongerAndEscapesOnlyHelp) {
    auto entry = toolEntry("ls", std::string(200, '"'));  // each quote is 2 bytes of JSON
    auto fit = Budget::fitted(entry, sizeOf(entry) - 100);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->text, "ls");
    EXPECT_EQ(*fit->toolResult->output, std::string(97, '"') + ellipsis);
    EXPECT_LE(sizeOf(*fit), sizeOf(entry) - 100);
}

TEST(TranscriptFrameBudget, EmojiTextIsCutBetweenScalars) {
    std::string text;
    for (int i = 0; i < 50; ++i) text += "\U0001F600";
    auto entry = TranscriptEntry::make("e", Role::assistant, text);
    auto fit = Budget::fitted(entry, sizeOf(entry) - 10);
    ASSERT_TRUE(fit);
    // room = 200 - 10 - 3 = 187: 46 emoji (184 bytes), 3 below the room.
    std::string expected;
    for (int i = 0; i < 46; ++i) expected += "\U0001F600";
    EXPECT_EQ(fit->text, expected + ellipsis);
}

TEST(TranscriptFrameBudget, DropsFileFieldsAsALastResort) {
    auto entry = TranscriptEntry::make("e", Role::user, "");
    withFileFields(entry);
    entry.userImageIDs = std::vector<std::string>{"keep"};
    auto bare = TranscriptEntry::make("e", Role::user, "");
    bare.userImageIDs = entry.userImageIDs;
    auto fit = Budget::fitted(entry, sizeOf(bare));
    ASSERT_TRUE(fit);
    EXPECT_EQ(*fit, bare);
    EXPECT_FALSE(Budget::fitted(entry, sizeOf(bare) - 1));
}

TEST(TranscriptFrameBudget, ShortTextGrowsToEllipsisAndOnlyDroppingHelps) {
    auto entry = TranscriptEntry::make("e", Role::user, "ab");
    withFileFields(entry);
    auto fitsAfterDrop = TranscriptEntry::make("e", Role::user, ellipsis);
    auto fit = Budget::fitted(entry, sizeOf(fitsAfterDrop));
    ASSERT_TRUE(fit);
    EXPECT_EQ(*fit, fitsAfterDrop);
    EXPECT_FALSE(Budget::fitted(entry, sizeOf(fitsAfterDrop) - 1));
}

TEST(TranscriptFrameBudget, GivesUpWhenUntouchableFieldsAreTooLarge) {
    auto longId = TranscriptEntry::make(std::string(500, 'i'), Role::user, "x");
    EXPECT_FALSE(Budget::fitted(longId, 300));
    auto longTool = toolEntry("x", "y");
    longTool.toolName = std::string(500, 'n');
    EXPECT_FALSE(Budget::fitted(longTool, 300));
    auto images = TranscriptEntry::make("e", Role::user, "x");
    images.userImageIDs = std::vector<std::string>(50, std::string(20, 'u'));
    EXPECT_FALSE(Budget::fitted(images, 300));
    // Both strings run out: eight passes, then none.
    EXPECT_FALSE(Budget::fitted(toolEntry(std::string(10, 'a'), std::string(9, 'b')), 10));
    EXPECT_FALSE(Budget::fitted(TranscriptEntry::make("e", Role::user, "x"), 0));
}

TEST(TranscriptFrameBudget, RepeatedTrimsLeaveOneEllipsis) {
    // Multi-byte text whose JSON escapes nothing, trimmed over several passes
    // because the output is always chosen in between.
    auto entry = toolEntry(std::string(40, 'a'), std::string(60, 'b'));
    auto fit = Budget::fitted(entry, sizeOf(entry) - 80);
    ASSERT_TRUE(fit);
    for (const std::string* s : {&fit->text, &*fit->toolResult->output}) {
        auto first = s->find(ellipsis);
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(first + ellipsis.size(), s->size()) << *s;
    }
    EXPECT_LE(sizeOf(*fit), sizeOf(entry) - 80);
}

TEST(TranscriptFrameBudget, EncodedSizeIsTheWireLength) {
    auto entry = TranscriptEntry::make("e", Role::user, "h\xC3\xA9/");
    EXPECT_EQ(sizeOf(entry), static_cast<std::int64_t>(std::string(R"({"id":"e","role":"user","text":"hé/"})").size()));
    ToolResult bad{std::nullopt, std::nullopt, std::nullopt, {}};
    EXPECT_EQ(Budget::encodedSize(bad), 15);
}

}  // namespace
}  // namespace nuvik::test
