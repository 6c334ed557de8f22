#include <gtest/gtest.h>

#include "Changes/GitStatusParser.hpp"

namespace nuvik::host::testing {
namespace {

using S = ChangedFile::Status;

std::string records(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& part : parts) {
        out += part;
        out += '\0';
    }
    return out;
}

ChangedFile changed(std::string path, S status, bool staged, std::optional<std::string> original = std::nullopt) {
    ChangedFile file;
    file.path = std::move(path);
    file.originalPath = std::move(original);
    file.status = status;
    file.staged = staged;
    return file;
}

TEST(GitStatusParser, ReadsHeadersOfBranchUpstreamCountsAndUnbornState) {
    struct Case {
        std::string output;
        GitStatusParser::Status expected;
    };
    GitStatusParser::Status unborn;
    unborn.unborn = true;
    unborn.head = "main";
    GitStatusParser::Status tracking;
    tracking.head = "feature";
    tracking.upstream = "origin/feature";
    tracking.ahead = 3;
    tracking.behind = 1;
    GitStatusParser::Status onePiece;
    onePiece.head = "x";
    const std::vector<Case> cases = {
        {"", GitStatusParser::Status{}},
        {records({"# branch.oid (initial)", "# branch.head main"}), unborn},
        {records({"# branch.oid 1234abcd", "# branch.head feature", "# branch.upstream origin/feature",
                  "# branch.ab +3 -1"}),
         tracking},
        {records({"# branch.head (detached)"}), GitStatusParser::Status{}},
        // A single count piece changes neither count; keys without values are ignored.
        {records({"# branch.head x", "# branch.ab +3", "# branch.upstream ", "# stash 2"}), onePiece},
    };
    for (const auto& c : cases) EXPECT_EQ(GitStatusParser::parse(c.output), c.expected) << c.output;
}

TEST(GitStatusParser, ReadsEveryRecordKindAndSortsByPath) {
    const auto output = records({
        "# branch.head main",
        "1 .M N... 100644 100644 100644 aaa bbb z file with spaces.txt",
        "1 MM N... 100644 100644 100644 aaa bbb both.txt",
        "1 AD N... 000000 100644 000000 aaa bbb added-then-deleted.txt",
        "2 R. N... 100644 100644 100644 aaa bbb R100 new name.txt",
        "old name.txt",
        "u UU N... 100644 100644 100644 100644 a b c conflict.txt",
        "? untracked/one.txt",
        "? ",
        "! ignored.txt",
        "1 .M too few fields",
        "7 unknown kind",
    });
    const auto status = GitStatusParser::parse(output);
    const std::vector<ChangedFile> expected = {
        changed("added-then-deleted.txt", S::deleted, true),
        changed("both.txt", S::modified, true),
        changed("conflict.txt", S::conflicted, false),
        changed("new name.txt", S::renamed, true, "old name.txt"),
        changed("untracked/one.txt", S::untracked, false),
        changed("z file with spaces.txt", S::modified, false),
    };
    EXPECT_EQ(status.files, expected);
    EXPECT_EQ(status.head, "main");
}

TEST(GitStatusParser, StatusCodesFollowTheRuleOrder) {
    const std::vector<std::tuple<std::string, S, bool>> cases = {
        {"RM", S::renamed, true}, {".C", S::copied, false}, {"AD", S::deleted, true}, {"A.", S::added, true},
        {".T", S::typeChanged, false}, {"M.", S::modified, true}, {"..", S::unknown, false}, {"", S::unknown, false},
    };
    for (const auto& [xy, status, staged] : cases) {
        const auto file = GitStatusParser::file(xy, "p");
        EXPECT_EQ(file.status, status) << xy;
        EXPECT_EQ(file.staged, staged) << xy;
    }
}

TEST(GitStatusParser, CutsLongPathsAndStopsAtTheRecordCap) {
    const std::string longPath(1'500, 'a');
    auto status = GitStatusParser::parse(records({"? " + longPath}));
    ASSERT_EQ(status.files.size(), 1u);
    EXPECT_EQ(status.files[0].path, std::string(1'024, 'a'));

    std::string many;
    for (int i = 0; i < 20'050; ++i) many += "? f" + std::to_string(i) + '\0';
    EXPECT_EQ(GitStatusParser::parse(many).files.size(), 20'000u);

    // A rename at the very end of a cut output has no original path.
    status = GitStatusParser::parse(records({"2 R. N... 100644 100644 100644 aaa bbb R100 cut.txt"}));
    ASSERT_EQ(status.files.size(), 1u);
    EXPECT_FALSE(status.files[0].originalPath);
}

TEST(GitStatusParser, NumericSummaryHandlesRenamesBinariesAndRepeats) {
    std::string output = "3\t1\tplain.txt";
    output += '\0';
    output += "-\t-\timage.png";
    output += '\0';
    output += "2\t0\t";
    output += '\0';
    output += "old.txt";
    output += '\0';
    output += "new.txt";
    output += '\0';
    output += "1\t1\tplain.txt";
    output += '\0';
    output += "garbage";
    output += '\0';
    output += "5\t2\tpath\twith tab";
    output += '\0';
    const auto counts = GitStatusParser::numstat(output);
    const std::map<std::string, std::pair<std::int64_t, std::int64_t>> expected = {
        {"plain.txt", {1, 1}}, {"new.txt", {2, 0}}, {"path\twith tab", {5, 2}}};
    EXPECT_EQ(counts, expected);
    EXPECT_TRUE(GitStatusParser::numstat("").empty());
}

}  // namespace
}  // namespace nuvik::host::testing
