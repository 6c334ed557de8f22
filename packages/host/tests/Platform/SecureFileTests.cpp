#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include <csignal>
#include <expected>

#include <sys/resource.h>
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
    EXPECT_EQ(refused.error().operation, "mkdir");
    EXPECT_EQ(refused.error().code, ENOTDIR);
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> temporaryFiles(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(".") && name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
}

TEST(SecureFile, WriteCreatesItsFolderAndAlwaysLeavesAPrivateFile) {
    TemporaryDirectory dir;
    const std::filesystem::path root = dir.path();
    const auto target = root / "a" / "b" / "parking.json";
    ASSERT_TRUE(SecureFile::write("{}", target));
    EXPECT_EQ(readFile(target), "{}");
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(modeOf(root / "a"), 0700u);
    EXPECT_EQ(modeOf(root / "a" / "b"), 0700u);

    // Over a 0644 file the new inode comes from the private temporary file.
    const auto shared = root / "shared.json";
    std::ofstream(shared) << "old";
    ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
    ASSERT_TRUE(SecureFile::write("new", shared));
    EXPECT_EQ(readFile(shared), "new");
    EXPECT_EQ(modeOf(shared), 0600u);
    EXPECT_TRUE(temporaryFiles(root).empty());
}

TEST(SecureFile, FailedRenameLeavesTargetAndNoTemporaryFile) {
    TemporaryDirectory dir;
    const std::filesystem::path root = dir.path();
    const auto target = root / "taken";
    std::filesystem::create_directory(target);
    std::ofstream(target / "inside") << "keep";

    auto written = SecureFile::write("data", target);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().operation, "rename");
    EXPECT_EQ(written.error().code, EISDIR);
    EXPECT_EQ(readFile(target / "inside"), "keep");
    EXPECT_TRUE(temporaryFiles(root).empty());
}

TEST(SecureFile, EnsureDirectoryKeepsSafeModesAndFixesOrRefusesUnsafeFolders) {
    TemporaryDirectory dir;
    const std::filesystem::path root = dir.path();
    struct Case {
        const char* name;
        mode_t before;
        mode_t after;
    };
    for (const auto& c : std::vector<Case>{{"readable by all", 0755, 0755},
                                           {"owner only", 0700, 0700},
                                           {"writable by group", 0770, 0750},
                                           {"writable by all", 0777, 0755},
                                           {"sticky and writable by all", 01777, 01755}}) {
        const auto folder = root / c.name;
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.before), 0);
        ASSERT_TRUE(SecureFile::ensureDirectory(folder)) << c.name;
        EXPECT_EQ(modeOf(folder), c.after) << c.name;
    }

    // A link in place of the folder is not followed, and nothing is written through it.
    const auto elsewhere = root / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, root / "linked");
    auto refused = SecureFile::ensureDirectory(root / "linked");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().operation, "mkdir");
    EXPECT_EQ(refused.error().code, ELOOP);
    EXPECT_FALSE(SecureFile::write("x", root / "linked" / "file"));
    EXPECT_FALSE(SecureFile::appendLine("x", root / "linked" / "file", false));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST(SecureFile, AppendLineAddsOneLinePerCall) {
    TemporaryDirectory dir;
    const std::filesystem::path root = dir.path();
    const auto log = root / "data" / "audit.jsonl";
    ASSERT_TRUE(SecureFile::appendLine(R"({"a":1})", log, false));
    EXPECT_EQ(readFile(log), "{\"a\":1}\n");
    EXPECT_EQ(std::filesystem::file_size(log), 8u);
    EXPECT_EQ(modeOf(log), 0600u);
    EXPECT_EQ(modeOf(root / "data"), 0700u);
    ASSERT_TRUE(SecureFile::appendLine(R"({"b":2})", log, true));
    EXPECT_EQ(readFile(log), "{\"a\":1}\n{\"b\":2}\n");

    // An existing file keeps its mode; a line feed inside the data is written as it is.
    const auto open = root / "open.log";
    std::ofstream(open) << "first\n";
    ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
    ASSERT_TRUE(SecureFile::appendLine("two\nparts", open, true));
    EXPECT_EQ(readFile(open), "first\ntwo\nparts\n");
    EXPECT_EQ(modeOf(open), 0644u);
}

TEST(SecureFile, AppendLineRefusesLinksAndSpecialFiles) {
    TemporaryDirectory dir;
    const std::filesystem::path root = dir.path();
    const auto victim = root / "victim";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, root / "link.jsonl");
    auto linked = SecureFile::appendLine("x", root / "link.jsonl", true);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().operation, "open");
    EXPECT_EQ(linked.error().code, ELOOP);
    EXPECT_EQ(readFile(victim), "keep");

    // A FIFO without a reader neither blocks nor takes the line.
    const auto fifo = root / "fifo.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto piped = SecureFile::appendLine("x", fifo, false);
    ASSERT_FALSE(piped);
    EXPECT_EQ(piped.error().operation, "open");
}

// The file-size limit makes the one write come up short or fail outright.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    sighandler_t previous_{};
};

TEST(SecureFile, AppendLineReportsShortAndFailedWrites) {
    TemporaryDirectory dir;
    const auto log = std::filesystem::path(dir.path()) / "audit.jsonl";
    ASSERT_TRUE(SecureFile::appendLine("12345", log, false));  // 6 bytes
    struct Case {
        const char* name;
        rlim_t limit;
        std::uintmax_t sizeAfter;
    };
    for (const auto& c : std::vector<Case>{{"short write", 9, 9}, {"no room at all", 9, 9}}) {
        std::expected<void, SecureFileError> appended;
        {
            FileSizeLimit limit(c.limit);
            appended = SecureFile::appendLine("abcdefgh", log, true);
        }
        ASSERT_FALSE(appended) << c.name;
        EXPECT_EQ(appended.error().operation, "write") << c.name;
        EXPECT_NE(appended.error().code, 0) << c.name;
        EXPECT_EQ(std::filesystem::file_size(log), c.sizeAfter) << c.name;
    }
    ASSERT_TRUE(SecureFile::appendLine("z", log, false));
    EXPECT_EQ(readFile(log), "12345\nabcz\n");  // the torn piece stays, as a reader will find it
}

}  // namespace
}  // namespace nuvik::host
