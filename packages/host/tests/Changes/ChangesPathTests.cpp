#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "Changes/ChangesPath.hpp"
#include "Changes/FileVersion.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host::testing {
namespace {

TEST(ChangesPath, RefusesEveryPathThatCouldLeaveTheWorktreeOrBeMisread) {
    std::string accents;
    for (int i = 0; i < 1'024; ++i) accents += "e\u0301";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},         {"a.txt", true},      {"src/a/b.cpp", true}, {"./a.txt", true},    {"/etc/passwd", false},
        {"a//b", false},     {"a/", false},        {"../x", false},       {"a/../../x", false}, {"a\tb", false},
        {"a\nb", false},     {"a\x7f", false},     {".../x", true},       {"-rf", true},        {"..", false},
        {accents, true},     {accents + "e", false}, {std::string(1'024, 'a'), true}, {std::string(1'025, 'a'), false},
    };
    for (const auto& [path, safe] : cases) EXPECT_EQ(ChangesPath::isSafe(path), safe) << path;
}

TEST(FileVersion, StampsChangeWithTheFileAndSayAbsentForWhatIsGone) {
    TemporaryDirectory dir;
    const std::filesystem::path root = dir.path();
    std::ofstream(root / "a.txt") << "one";
    const auto first = FileVersion::stamp(root.string(), "a.txt");
    ASSERT_TRUE(first);
    EXPECT_NE(*first, "absent");
    EXPECT_EQ(std::count(first->begin(), first->end(), '-'), 4);
    EXPECT_EQ(FileVersion::stamp(root.string(), "a.txt"), first);

    // Same size, new content: the times tell.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ofstream(root / "a.txt", std::ios::trunc) << "two";
    const auto second = FileVersion::stamp(root.string(), "a.txt");
    EXPECT_NE(second, first);

    EXPECT_EQ(FileVersion::stamp(root.string(), "gone.txt"), "absent");
    EXPECT_EQ(FileVersion::stamp(root.string(), "a.txt/below"), "absent");
    EXPECT_EQ(FileVersion::stamp(root.string(), "../a.txt"), std::nullopt);
}

TEST(FileVersion, NeverLooksThroughALinkToAFolderOutsideTheWorktree) {
    TemporaryDirectory inside;
    TemporaryDirectory outside;
    std::ofstream(std::filesystem::path(outside.path()) / "secret") << "x";
    std::filesystem::create_directory_symlink(outside.path(), std::filesystem::path(inside.path()) / "out");
    EXPECT_EQ(FileVersion::stamp(inside.path(), "out/secret"), "absent");
    // A link itself is stamped as a link, not as what it points to.
    std::filesystem::create_symlink(std::filesystem::path(outside.path()) / "secret",
                                    std::filesystem::path(inside.path()) / "link");
    const auto link = FileVersion::stamp(inside.path(), "link");
    ASSERT_TRUE(link);
    std::string mode = "-";
    mode += std::to_string(S_IFLNK | 0777);
    EXPECT_TRUE(link->ends_with(mode)) << *link;
}

}  // namespace
}  // namespace nuvik::host::testing
