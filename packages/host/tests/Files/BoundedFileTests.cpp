#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Files/BoundedFile.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using testing::TemporaryDirectory;

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

enum class Read { tail, head, firstLine, whole };

struct ReadCase {
    const char* name;
    Read read;
    std::string content;
    std::int64_t maxBytes;
    std::optional<std::string> expected;
};

TEST(BoundedFile, PathReadsKeepWholeLinesWithinTheirBound) {
    const std::vector<ReadCase> cases = {
        {"tail of a smaller file keeps its first line", Read::tail, "one\ntwo\n", 100, "one\ntwo\n"},
        {"tail of a file exactly the bound is whole", Read::tail, "one\ntwo\n", 8, "one\ntwo\n"},
        {"tail starts at a line start", Read::tail, "line1\nline2\nline3\n", 8, "line3\n"},
        {"tail drops a cut first line", Read::tail, "aaaa\nbbbb\ncccc", 7, "cccc"},
        {"tail without a line feed is left as read", Read::tail, "xxxxxxxxxxyyyy", 4, "yyyy"},
        {"tail with a negative bound reads nothing", Read::tail, "abc\n", -5, ""},
        {"tail of an empty file", Read::tail, "", 10, ""},
        {"head of a smaller file is whole", Read::head, "ab\ncd\nef", 100, "ab\ncd\nef"},
        {"head of a file exactly the bound loses its last line", Read::head, "ab\ncd\n", 6, "ab\ncd"},
        {"head cuts a partial line", Read::head, "ab\ncd\nef", 7, "ab\ncd"},
        {"head without a line feed keeps the bytes", Read::head, "abcdef", 3, "abc"},
        {"first line before its line feed", Read::firstLine, "hello\nworld\n", 100, "hello"},
        {"first line that is empty", Read::firstLine, "\nworld", 100, ""},
        {"unterminated single line shorter than the bound", Read::firstLine, "hello", 6, "hello"},
        {"unterminated single line as long as the bound", Read::firstLine, "hello", 5, std::nullopt},
        {"first line longer than the bound", Read::firstLine, "hello world\nx", 5, std::nullopt},
        {"whole within the bound", Read::whole, "12345", 5, "12345"},
        {"whole one byte over the bound", Read::whole, "123456", 5, std::nullopt},
        {"whole of an empty file", Read::whole, "", 0, ""},
        {"whole with a negative bound", Read::whole, "1", -1, std::nullopt},
    };
    TemporaryDirectory dir;
    const auto path = fs::path(dir.path()) / "file";
    const auto& io = SystemFileIO::linksRefused();
    for (const auto& c : cases) {
        writeBytes(path, c.content);
        std::optional<std::string> got;
        switch (c.read) {
            case Read::tail: got = BoundedFile::tail(path, c.maxBytes, io); break;
            case Read::head: got = BoundedFile::head(path, c.maxBytes, io); break;
            case Read::firstLine: got = BoundedFile::firstLine(path, c.maxBytes, io); break;
            case Read::whole: got = BoundedFile::whole(path, c.maxBytes, io); break;
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(BoundedFile, PositionalReadsAreBoundedAndLeaveTheOffsetAlone) {
    TemporaryDirectory dir;
    const auto path = fs::path(dir.path()) / "file";
    writeBytes(path, "0123456789");
    int seenDescriptor = -1;
    auto outcome = BoundedFile::withOpened(path, SystemFileIO::linksRefused(), [&](const BoundedFile::Opened& file) {
        seenDescriptor = file.descriptor;
        EXPECT_EQ(file.stat.size, 10u);
        EXPECT_EQ(file.read(3, 4), "3456");
        EXPECT_EQ(file.read(7, 100), "789");
        EXPECT_EQ(file.read(10, 5), "");  // at the size: empty, not absent
        EXPECT_EQ(file.read(50, 5), "");
        EXPECT_EQ(file.read(0, 0), "");
        EXPECT_EQ(file.read(0, -3), "");
        EXPECT_EQ(::lseek(file.descriptor, 0, SEEK_CUR), 0);
        return std::optional<int>(7);
    });
    EXPECT_EQ(outcome, 7);
    // The descriptor belonged to the operation and is gone with it.
    errno = 0;
    EXPECT_EQ(::fcntl(seenDescriptor, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(BoundedFile, StatIdentifiesTheFileAndItsVersion) {
    TemporaryDirectory dir;
    const auto path = fs::path(dir.path()) / "file";
    writeBytes(path, "first");
    auto statOf = [&](const fs::path& p) {
        return BoundedFile::withOpened(p, SystemFileIO::linksRefused(), [](const BoundedFile::Opened& file) {
            return std::optional<BoundedFile::Stat>(file.stat);
        });
    };
    const auto first = statOf(path);
    ASSERT_TRUE(first);
    struct ::stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(first->identity.inode, st.st_ino);
    EXPECT_EQ(first->identity.device, st.st_dev);
    EXPECT_EQ(first->size, 5u);
    EXPECT_EQ(statOf(path), first);

    // Same size, new modification time: a different version.
    writeBytes(path, "other");
    struct ::timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 123}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const auto second = statOf(path);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->modified.time_since_epoch(), std::chrono::nanoseconds(1'000'000'000'000'000'123));

    // Another file with the same bytes and times: another identity.
    const auto copy = fs::path(dir.path()) / "copy";
    writeBytes(copy, "other");
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
    const auto third = statOf(copy);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->size, second->size);
    EXPECT_EQ(third->modified, second->modified);
    EXPECT_NE(third, second);
}

TEST(BoundedFile, FileThatShrinksUnderTheReadGivesNoTail) {
    TemporaryDirectory dir;
    const auto path = fs::path(dir.path()) / "log";
    writeBytes(path, "line one\nline two\nline three\n");
    auto tail = BoundedFile::withOpened(path, SystemFileIO::linksRefused(), [&](const BoundedFile::Opened& file) {
        EXPECT_EQ(::truncate(path.c_str(), 5), 0);
        EXPECT_EQ(file.read(0, 100), "line ");  // fewer bytes, as they are
        return file.tail(100);
    });
    EXPECT_EQ(tail, std::nullopt);
}

TEST(BoundedFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
    TemporaryDirectory dir;
    const fs::path root(dir.path());
    const auto fifo = root / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(root / "folder");
    writeBytes(root / "target", "secret\n");
    fs::create_symlink(root / "target", root / "link");

    const auto& refused = SystemFileIO::linksRefused();
    const auto& followed = SystemFileIO::linksFollowed();
    // No writer ever opens the FIFO: a blocking open would hang here.
    for (const auto& io : {&refused, &followed}) {
        EXPECT_EQ(BoundedFile::tail(fifo, 100, *io), std::nullopt);
        EXPECT_EQ(BoundedFile::head(fifo, 100, *io), std::nullopt);
        EXPECT_EQ(BoundedFile::firstLine(fifo, 100, *io), std::nullopt);
        EXPECT_EQ(BoundedFile::whole(fifo, 100, *io), std::nullopt);
        EXPECT_EQ(BoundedFile::whole(root / "folder", 100, *io), std::nullopt);
        EXPECT_EQ(BoundedFile::whole(root / "missing", 100, *io), std::nullopt);
    }
    EXPECT_EQ(BoundedFile::whole(root / "link", 100, refused), std::nullopt);
    EXPECT_EQ(BoundedFile::whole(root / "link", 100, followed), "secret\n");
}

// A system that fails reads the way a busy or broken one does.
class FlakyIO : public SystemFileIO {
public:
    explicit FlakyIO(int failure) : failure_(failure) {}
    ::ssize_t readAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) const override {
        ++reads;
        if (reads == 1) {
            errno = failure_;
            return -1;
        }
        // Short reads, to make the loop gather the rest.
        return SystemFileIO::readAt(fd, buffer, std::min<std::size_t>(count, 3), offset);
    }
    mutable int reads = 0;

private:
    int failure_;
};

TEST(BoundedFile, InterruptedReadsAreRetriedAndOtherErrorsGiveNothing) {
    TemporaryDirectory dir;
    const auto path = fs::path(dir.path()) / "file";
    writeBytes(path, "alpha\nbeta\n");
    FlakyIO interrupted(EINTR);
    EXPECT_EQ(BoundedFile::whole(path, 100, interrupted), "alpha\nbeta\n");
    EXPECT_GT(interrupted.reads, 2);
    for (const auto read : {&BoundedFile::whole, &BoundedFile::tail, &BoundedFile::head, &BoundedFile::firstLine}) {
        FlakyIO broken(EIO);
        EXPECT_EQ(read(path, 100, broken), std::nullopt);
    }
}

TEST(BoundedFile, OpensBeneathARootOnlyWithoutLinks) {
    TemporaryDirectory dir;
    const fs::path base = fs::canonical(dir.path());
    const auto root = base / "root";
    fs::create_directories(root / "sub" / "deeper");
    writeBytes(root / "top.txt", "top\n");
    writeBytes(root / "sub" / "deeper" / "file.txt", "deep\n");
    writeBytes(base / "outside.txt", "outside\n");
    fs::create_symlink(root / "sub", root / "linkdir");
    fs::create_symlink(root / "top.txt", root / "linkfile");
    fs::create_symlink(root, base / "rootlink");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        fs::path root;
        std::string file;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"file at the top", root, (root / "top.txt").string(), "top\n"},
        {"nested file", root, (root / "sub/deeper/file.txt").string(), "deep\n"},
        {"doubled slashes collapse", root, root.string() + "//sub///deeper/file.txt", "deep\n"},
        {"root given with a slash", root.string() + "/", (root / "top.txt").string(), "top\n"},
        {"file outside the root", root, (base / "outside.txt").string(), std::nullopt},
        {"sibling with the root's name as prefix", root, base.string() + "/rootx/top.txt", std::nullopt},
        {"dot piece", root, root.string() + "/./top.txt", std::nullopt},
        {"dot-dot piece", root, root.string() + "/sub/../top.txt", std::nullopt},
        {"dot-dot out of the root", root, root.string() + "/../outside.txt", std::nullopt},
        {"link as the root", base / "rootlink", (base / "rootlink/top.txt").string(), std::nullopt},
        {"link as a directory inside", root, (root / "linkdir/deeper/file.txt").string(), std::nullopt},
        {"link as the file", root, (root / "linkfile").string(), std::nullopt},
        {"directory as the file", root, (root / "sub").string(), std::nullopt},
        {"FIFO as the file", root, (root / "fifo").string(), std::nullopt},
        {"missing file", root, (root / "nothing").string(), std::nullopt},
        {"the root itself", root, root.string(), std::nullopt},
        {"the root itself with a slash", root, root.string() + "/", std::nullopt},
    };
    for (const auto& c : cases) {
        bool ran = false;
        auto got = BoundedFile::open(c.root, c.file, [&](const BoundedFile::Opened& file) {
            ran = true;
            return file.tail(100);
        });
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(ran, c.expected.has_value()) << c.name;
    }
}

}  // namespace
}  // namespace nuvik::host
