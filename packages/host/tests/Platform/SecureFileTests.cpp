#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/SecureFile.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {
using testing::readFile;

using testing::TemporaryDirectory;

TEST(SecureFile, ReplacesTargetOwnerOnlyWithoutFollowingLinks) {
    TemporaryDirectory dir;
    auto target = std::filesystem::path(dir.path()) / "file";
    auto victim = std::filesystem::path(dir.path()) / "victim";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, target);

    ASSERT_TRUE(SecureFile::write("new", target));
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(readFile(target), "new");
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"file", "victim"}));  // no temporary file left behind

    EXPECT_FALSE(SecureFile::write("x", std::filesystem::path(dir.path()) / "missing" / "file"));
}

TEST(SecureFile, ConcurrentWritersNeverLeaveAPartialFile) {
    TemporaryDirectory dir;
    auto target = std::filesystem::path(dir.path()) / "shared.json";
    ASSERT_TRUE(SecureFile::write(std::string(4096, 'a'), target));
    std::atomic<bool> failed{false};
    std::vector<std::thread> writers;
    for (char letter : {'b', 'c', 'd', 'e'}) {
        writers.emplace_back([&, letter] {
            for (int i = 0; i < 100; ++i)
                if (!SecureFile::write(std::string(4096, letter), target)) failed = true;
        });
    }
    for (int i = 0; i < 400; ++i) {
        auto text = readFile(target);
        ASSERT_EQ(text.size(), 4096u);
        ASSERT_EQ(std::count(text.begin(), text.end(), text.front()), 4096);
    }
    for (auto& writer : writers) writer.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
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
