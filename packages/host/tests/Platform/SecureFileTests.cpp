#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/SecureFile.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

using testing::TemporaryDirectory;

std::string contents(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SecureFile, ReplacesTargetOwnerOnlyWithoutFollowingLinks) {
    TemporaryDirectory dir;
    auto target = std::filesystem::path(dir.path()) / "file";
    auto victim = std::filesystem::path(dir.path()) / "victim";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, target);
    // A stale temporary file, even a link, is replaced too.
    std::filesystem::create_symlink(victim, std::filesystem::path(dir.path()) / "file.tmp");

    ASSERT_TRUE(SecureFile::write("new", target));
    EXPECT_EQ(contents(victim), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(contents(target), "new");
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path()) / "file.tmp"));

    EXPECT_FALSE(SecureFile::write("x", std::filesystem::path(dir.path()) / "missing" / "file"));
}

TEST(SecureFile, EnsureDirectoryCreatesPrivateParents) {
    TemporaryDirectory dir;
    auto nested = std::filesystem::path(dir.path()) / "a" / "b" / "c";
    ASSERT_TRUE(SecureFile::ensureDirectory(nested));
    for (auto p : {nested, nested.parent_path()}) {
        struct stat st{};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_TRUE(SecureFile::ensureDirectory(nested));  // already there
    std::ofstream(std::filesystem::path(dir.path()) / "plain") << "x";
    auto refused = SecureFile::ensureDirectory(std::filesystem::path(dir.path()) / "plain" / "below");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("plain"), std::string::npos);
}

}  // namespace
}  // namespace nuvik::host
