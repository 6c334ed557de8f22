#include <gtest/gtest.h>

#include "Changes/GitDiffParser.hpp"

namespace nuvik::host::testing {
namespace {

using K = DiffLine::Kind;

DiffLine line(K kind, std::string text, std::optional<std::int64_t> oldLine = std::nullopt,
              std::optional<std::int64_t> newLine = std::nullopt) {
    return DiffLine{kind, std::move(text), oldLine, newLine};
}

TEST(GitDiffParser, NewFilePatchGivesMetaHunkAndNumberedLines) {
    const std::string patch =
        "diff --git a/n.txt b/n.txt\nnew file mode 100644\nindex 0000000..1111111\n--- /dev/null\n+++ b/n.txt\n"
        "@@ -0,0 +1,2 @@\n+one\n+two\n";
    const auto result = GitDiffParser::parse(patch, 2'000);
    const std::vector<DiffLine> expected = {
        line(K::meta, "diff --git a/n.txt b/n.txt"), line(K::meta, "new file mode 100644"),
        line(K::meta, "index 0000000..1111111"),    line(K::meta, "--- /dev/null"),
        line(K::meta, "+++ b/n.txt"),               line(K::hunk, "@@ -0,0 +1,2 @@"),
        line(K::added, "one", std::nullopt, 1),      line(K::added, "two", std::nullopt, 2),
    };
    EXPECT_EQ(result.lines, expected);
    EXPECT_FALSE(result.truncated);
    EXPECT_FALSE(result.binary);
}

TEST(GitDiffParser, NumbersFollowTheHunkAndRestartAfterAFileHeader) {
    const std::string patch =
        "@@ -10,4 +20,4 @@ section\r\n ctx\n-gone\n+new\n\\ No newline at end of file\n+more\n ctx2\n"
        "diff --git a/b b/b\n@@ -5 +7 @@\n keep\n";
    const auto result = GitDiffParser::parse(patch, 2'000);
    const std::vector<DiffLine> expected = {
        line(K::hunk, "@@ -10,4 +20,4 @@ section"),
        line(K::context, "ctx", 10, 20),
        line(K::removed, "gone", 11, std::nullopt),
        line(K::added, "new", std::nullopt, 21),
        line(K::meta, "\\ No newline at end of file"),
        line(K::added, "more", std::nullopt, 22),
        line(K::context, "ctx2", 12, 23),
        line(K::meta, "diff --git a/b b/b"),
        line(K::hunk, "@@ -5 +7 @@"),
        line(K::context, "keep", 5, 7),
    };
    EXPECT_EQ(result.lines, expected);
}

TEST(GitDiffParser, BinaryLongLinesAndTheLineLimit) {
    auto binary = GitDiffParser::parse("diff --git a/i b/i\nBinary files a/i and b/i differ\n", 2'000);
    EXPECT_TRUE(binary.binary);
    ASSERT_EQ(binary.lines.size(), 2u);
    EXPECT_EQ(binary.lines[1], line(K::meta, "Binary files a/i and b/i differ"));

    const auto long_ = GitDiffParser::parse("@@ -1 +1 @@\n+" + std::string(1'000, 'x'), 2'000);
    ASSERT_EQ(long_.lines.size(), 2u);
    EXPECT_EQ(long_.lines[1].text, std::string(399, 'x') + "\u2026");

    const std::string six = "@@ -1,5 +1,5 @@\n a\n b\n c\n d\n e\n";
    const auto cut = GitDiffParser::parse(six, 3);
    EXPECT_EQ(cut.lines.size(), 3u);
    EXPECT_TRUE(cut.truncated);
    // Exactly the limit without a final line feed is whole; with one, the
    // empty last piece is input left over.
    EXPECT_FALSE(GitDiffParser::parse("@@ -1,2 +1,2 @@\n a\n b", 3).truncated);
    EXPECT_TRUE(GitDiffParser::parse("@@ -1,2 +1,2 @@\n a\n b\n", 3).truncated);
    EXPECT_EQ(GitDiffParser::parse("", 3), GitDiffParser::Result{});
}

TEST(GitDiffParser, HunkStartsReadWhatTheyCan) {
    const std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> cases = {
        {"@@ -12,7 +14,9 @@ func()", 12, 14}, {"@@ -0,0 +1,3 @@", 0, 1}, {"@@ -5 +5 @@", 5, 5},
        {"@@ -x +y @@", 1, 1},                 {"", 1, 1},               {"@@  -3,1   +4,1 @@", 3, 4},
    };
    for (const auto& [header, oldStart, newStart] : cases)
        EXPECT_EQ(GitDiffParser::hunkStarts(header), std::pair(oldStart, newStart)) << header;
}

}  // namespace
}  // namespace nuvik::host::testing
