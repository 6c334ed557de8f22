#include <gtest/gtest.h>

#include "Changes/BranchDiffParser.hpp"
#include "Changes/WorktreeReader.hpp"

namespace nuvik::host::testing {
namespace {

using S = ChangedFile::Status;

std::string nul(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& part : parts) {
        out += part;
        out += '\0';
    }
    return out;
}

ChangedFile file(std::string path, S status = S::modified) {
    ChangedFile f;
    f.path = std::move(path);
    f.status = status;
    return f;
}

TEST(BranchDiffParser, NameListingReadsRenamesAndEveryStatusLetter) {
    const auto files = BranchDiffParser::nameStatus(
        nul({"M", "a.txt", "R100", "old.txt", "new.txt", "", "A", "b.txt", "D", "c.txt", "T", "d", "C75", "e", "f",
             "X", "g", "U", "h"}));
    ASSERT_EQ(files.size(), 8u);
    EXPECT_EQ(files[0], file("a.txt"));
    auto renamed = file("new.txt", S::renamed);
    renamed.originalPath = "old.txt";
    EXPECT_EQ(files[1], renamed);
    EXPECT_EQ(files[2].status, S::added);
    EXPECT_EQ(files[3].status, S::deleted);
    EXPECT_EQ(files[4].status, S::typeChanged);
    EXPECT_EQ(files[5].status, S::copied);
    EXPECT_EQ(files[5].originalPath, "e");
    EXPECT_EQ(files[6].status, S::unknown);
    EXPECT_EQ(files[7].status, S::conflicted);
    for (const auto& f : files) EXPECT_FALSE(f.staged || f.additions || f.version);
}

TEST(BranchDiffParser, SectionsStartAtEachFileHeaderAndKnowTheirPath) {
    const std::string patch =
        "\n\ndiff --git a/x b/x\nindex 1..2\n@@ -1 +1 @@\n-a\n+b\n"
        "diff --git a/old name b/new name\nsimilarity index 90%\n"
        "diff --git a/sp b/q b/sp b/q\n@@ -1 +1 @@\n-c\n+d\n";
    const auto sections = BranchDiffParser::sections(patch);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].path, "x");
    EXPECT_EQ(sections[0].text, "diff --git a/x b/x\nindex 1..2\n@@ -1 +1 @@\n-a\n+b");
    EXPECT_EQ(sections[1].path, "new name");
    EXPECT_EQ(sections[2].path, "sp b/q");
    EXPECT_EQ(sections[2].text, "diff --git a/sp b/q b/sp b/q\n@@ -1 +1 @@\n-c\n+d\n");
    EXPECT_TRUE(BranchDiffParser::sections("").empty());
}

TEST(BranchDiffParser, PlainBranchNames) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"main", true},          {"release/2.0", true},   {"feature/x-y_z", true}, {"", false},
        {"-delete", false},      {"/abs", false},         {"trail/", false},       {"x.lock", false},
        {"a..b", false},         {"a//b", false},         {"a@{1}", false},        {"has space", false},
        {"tab\there", false},    {"del\x7f", false},      {"a~1", false},          {"a^", false},
        {"a:b", false},          {"a?", false},           {"a*", false},           {"a[b", false},
        {"a\\b", false},         {std::string(255, 'b'), true}, {std::string(256, 'b'), false},
    };
    for (const auto& [name, plain] : cases) EXPECT_EQ(BranchDiffParser::isPlainBranchName(name), plain) << name;
}

std::string sectionOf(const std::string& path, int lines) {
    std::string text = "diff --git a/" + path + " b/" + path + "\n@@ -0,0 +1," + std::to_string(lines) + " @@";
    for (int i = 0; i < lines; ++i) text += "\n+l" + std::to_string(i);
    return text;
}

TEST(BranchDiffFill, FilesShareOneLineBudgetInOrder) {
    // Each section parses to its lines plus the header and hunk lines.
    const std::vector<BranchDiffParser::Section> sections = {
        {"a", sectionOf("a", 1'498)}, {"b", sectionOf("b", 798)}, {"c", sectionOf("c", 8)}};
    BranchDiff diff;
    WorktreeReader::fill(diff, {file("a"), file("b"), file("c")}, sections);
    ASSERT_EQ(diff.files.size(), 3u);
    EXPECT_EQ(diff.files[0].lines.size(), 1'500u);
    EXPECT_EQ(diff.files[1].lines.size(), 500u);
    EXPECT_TRUE(diff.files[2].lines.empty());
    EXPECT_TRUE(diff.truncated);
}

TEST(BranchDiffFill, BinaryFilesSpendBudgetButCarryNoLines) {
    const std::vector<BranchDiffParser::Section> sections = {
        {"i.png", "diff --git a/i.png b/i.png\nindex 1..2\nBinary files a/i.png and b/i.png differ"},
        {"t", sectionOf("t", 2)}};
    BranchDiff diff;
    WorktreeReader::fill(diff, {file("i.png"), file("t")}, sections);
    EXPECT_TRUE(diff.files[0].binary);
    EXPECT_TRUE(diff.files[0].lines.empty());
    EXPECT_EQ(diff.files[1].lines.size(), 4u);
    EXPECT_FALSE(diff.truncated);
}

TEST(BranchDiffFill, ATypeChangeWithTwoSectionsKeepsLaterFilesOnTheirOwnDiffs) {
    // git lists a file that became a link once, but writes two sections for it.
    const std::vector<BranchDiffParser::Section> sections = {
        {"f", "diff --git a/f b/f\ndeleted file mode 100644\n@@ -1 +0,0 @@\n-text"},
        {"f", "diff --git a/f b/f\nnew file mode 120000\n@@ -0,0 +1 @@\n+target"},
        {"g", "diff --git a/g b/g\n@@ -1 +1 @@\n-old g\n+new g"}};
    BranchDiff diff;
    WorktreeReader::fill(diff, {file("f", S::typeChanged), file("g")}, sections);
    ASSERT_EQ(diff.files.size(), 2u);
    ASSERT_FALSE(diff.files[1].lines.empty());
    EXPECT_EQ(diff.files[1].lines.back().text, "new g");
    EXPECT_EQ(diff.files[0].lines.back().text, "target");
}

}  // namespace
}  // namespace nuvik::host::testing
