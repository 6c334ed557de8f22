#include "History/History.hpp"
#include "History/HistoryStore.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace nuvik::keeper {
namespace {

namespace fs = std::filesystem;

// A private directory on a disk file system (the build directory), since
// tmpfs here refuses user extended attributes.
class StoreRoot {
public:
    StoreRoot() {
        char pattern[PATH_MAX];
        std::snprintf(pattern, sizeof pattern, "%s/history-store-XXXXXX", fs::current_path().c_str());
        if (char* made = mkdtemp(pattern)) {
            char real[PATH_MAX];
            path_ = realpath(made, real) ? real : made;
            chmod(path_.c_str(), 0700);
        }
    }
    ~StoreRoot() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    bool supportsUserAttributes() const {
        const int result = setxattr(path_.c_str(), "user.nuvik.probe", "1", 1, 0);
        if (result == 0) removexattr(path_.c_str(), "user.nuvik.probe");
        return result == 0;
    }

private:
    std::string path_;
};

#define REQUIRE_USER_XATTRS(root)                                                                        \
    if (!(root).supportsUserAttributes())                                                                \
    GTEST_SKIP() << "the file system under " << (root).path() << " refuses user extended attributes"

// A keeper in its own process: opens the store, spills the given batches,
// reports the count of spill results that were "written", then waits for a
// byte before closing the store (or is killed).
class KeeperProcess {
public:
    KeeperProcess(const std::string& root, std::vector<std::string> batches) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            auto store = HistoryStore::openWriter(root.c_str());
            char written = 0;
            if (store) {
                written = 1;
                for (const auto& batch : batches) written += store->spill(batch) == HistoryStore::SpillResult::written;
            }
            (void)!write(ready[1], &written, 1);
            char ignored;
            (void)!read(release[0], &ignored, 1);
            if (store) store->close();
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        releaseFd_ = release[1];
        char written = 0;
        if (read(ready[0], &written, 1) == 1) written_ = written;
        ::close(ready[0]);
    }
    ~KeeperProcess() { finish(); }

    pid_t pid() const { return pid_; }
    int started() const { return written_; }  // 0: no store; else 1 + successful spills

    void finish() {
        if (pid_ <= 0) return;
        (void)!write(releaseFd_, "x", 1);
        ::close(releaseFd_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::close(releaseFd_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int releaseFd_ = -1;
    int written_ = -1;
};

struct ReadResult {
    int status;
    std::string text;
};

ReadResult readHistory(const std::string& argument, const char* root) {
    FILE* out = tmpfile();
    const int status = readHistoryCommand(argument, root, fileno(out));
    std::string text;
    rewind(out);
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    fclose(out);
    return {status, text};
}

std::string rows(const std::string& prefix, int count, std::size_t width) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        std::string row = prefix + std::to_string(i) + " ";
        row.resize(width - 1, '.');
        out += row + "\n";
    }
    return out;
}

HistoryStore::Index indexOf(const std::string& root) {
    std::uint8_t bytes[HistoryStore::indexBytes];
    EXPECT_EQ(getxattr(root.c_str(), HistoryStore::attributeName, bytes, sizeof bytes),
              static_cast<ssize_t>(sizeof bytes));
    return HistoryStore::Index::decode(bytes);
}

TEST(HistoryStore, NewRootGetsEightSlotsAndTheIndex) {
    StoreRoot root;
    REQUIRE_USER_XATTRS(root);
    auto store = HistoryStore::openWriter(root.path().c_str());
    ASSERT_TRUE(store);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(root.path())) {
        ++files;
        struct stat st {};
        ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600U);
        EXPECT_TRUE(entry.path().filename().string().starts_with("nuvik-history-v1-"));
    }
    EXPECT_EQ(files, 8U);
    const auto index = indexOf(root.path());
    struct stat st {};
    stat(root.path().c_str(), &st);
    EXPECT_EQ(index.rootInode, st.st_ino);
    for (const auto& slot : index.slots) EXPECT_EQ(slot.sequence, 0U);

    // Layout: little-endian fields at fixed offsets.
    HistoryStore::Index sample;
    sample.rootInode = 0x0102030405060708;
    sample.slots[7] = {0x1112131415161718, 0x21, 0x31, -1};
    const auto bytes = sample.encode();
    EXPECT_EQ(bytes[0], 0x08);
    EXPECT_EQ(bytes[8 + 24 * 7], 0x18);
    EXPECT_EQ(bytes[16 + 24 * 7], 0x21);
    EXPECT_EQ(bytes[24 + 24 * 7], 0x31);
    EXPECT_EQ(bytes[28 + 24 * 7 + 3], 0xFF);
    EXPECT_EQ(HistoryStore::Index::decode(bytes.data()), sample);
}

TEST(HistoryStore, RefusesRootsThatAreNotPrivateOrNotItsOwn) {
    StoreRoot parent;
    REQUIRE_USER_XATTRS(parent);
    const std::string open = parent.path() + "/open";
    mkdir(open.c_str(), 0755);
    chmod(open.c_str(), 0755);
    EXPECT_FALSE(HistoryStore::openWriter(open.c_str()));

    const std::string foreign = parent.path() + "/foreign";
    mkdir(foreign.c_str(), 0700);
    close(::open((foreign + "/other").c_str(), O_CREAT | O_WRONLY, 0600));
    EXPECT_FALSE(HistoryStore::openWriter(foreign.c_str()));

    const std::string real = parent.path() + "/real";
    const std::string link = parent.path() + "/link";
    mkdir(real.c_str(), 0700);
    symlink(real.c_str(), link.c_str());
    EXPECT_FALSE(HistoryStore::openWriter(link.c_str()));
    EXPECT_FALSE(HistoryStore::openWriter((real + "/").c_str()));  // not the path the system reports
    EXPECT_FALSE(HistoryStore::openWriter("relative/path"));
    EXPECT_FALSE(HistoryStore::openWriter(nullptr));
    EXPECT_TRUE(HistoryStore::openWriter(real.c_str()));

    const std::string shortIndex = parent.path() + "/short";
    mkdir(shortIndex.c_str(), 0700);
    setxattr(shortIndex.c_str(), HistoryStore::attributeName, std::string(199, '\0').data(), 199, 0);
    EXPECT_FALSE(HistoryStore::openWriter(shortIndex.c_str()));
}

TEST(HistoryStore, AnotherProcessReadsALiveKeepersRowsInOrder) {
    StoreRoot root;
    REQUIRE_USER_XATTRS(root);
    const std::string first = rows("first ", 200, 100);   // 20,000 bytes
    const std::string second = rows("second ", 200, 100); // a new slot when the first fills
    KeeperProcess keeper(root.path(), {first, second});
    ASSERT_EQ(keeper.started(), 3);

    const auto read = readHistory(std::to_string(keeper.pid()), root.path().c_str());
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.text, first + second);
    std::map<std::int32_t, int> owned;
    for (const auto& slot : indexOf(root.path()).slots) owned[slot.owner]++;
    EXPECT_EQ(owned[keeper.pid()], 2);

    keeper.finish();
    EXPECT_EQ(readHistory(std::to_string(keeper.pid()), root.path().c_str()).status, 1);
    for (const auto& slot : indexOf(root.path()).slots) EXPECT_EQ(slot.owner, 0);
}

TEST(HistoryStore, SlotsOfAKilledKeeperAreClearedByTheNext) {
    StoreRoot root;
    REQUIRE_USER_XATTRS(root);
    KeeperProcess victim(root.path(), {rows("lost ", 10, 50)});
    ASSERT_EQ(victim.started(), 2);
    const pid_t gone = victim.pid();
    victim.kill();
    EXPECT_EQ(readHistory(std::to_string(gone), root.path().c_str()).status, 1);

    KeeperProcess next(root.path(), {});
    ASSERT_EQ(next.started(), 1);
    for (const auto& slot : indexOf(root.path()).slots) {
        EXPECT_EQ(slot.owner, 0);
        EXPECT_EQ(slot.used, 0U);
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(fs::file_size(root.path() + "/nuvik-history-v1-" + std::to_string(i)), 0U);
}

TEST(HistoryStore, FiveKeepersShareEightSlotsAtMostFourEach) {
    StoreRoot root;
    REQUIRE_USER_XATTRS(root);
    std::vector<std::unique_ptr<KeeperProcess>> keepers;
    std::vector<std::string> batches;
    for (int i = 0; i < 6; ++i) batches.push_back(rows("b" + std::to_string(i) + " ", 300, 100));  // 30,000 bytes each
    for (int k = 0; k < 5; ++k) {
        keepers.push_back(std::make_unique<KeeperProcess>(root.path(), batches));
        ASSERT_EQ(keepers.back()->started(), 7);
        std::map<std::int32_t, int> owned;
        for (const auto& slot : indexOf(root.path()).slots) owned[slot.owner]++;
        for (const auto& [owner, count] : owned) {
            if (owner != 0) {
                EXPECT_LE(count, 4);
            }
        }
        EXPECT_EQ(owned[keepers.back()->pid()], 4);
    }
    // Slots fill with whole rows (327 rows of 100 bytes each): of the 1,800
    // rows written the newest keeper keeps its last four slots, in order.
    std::string all;
    for (const auto& batch : batches) all += batch;
    const auto read = readHistory(std::to_string(keepers.back()->pid()), root.path().c_str());
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.text.size(), all.size() - 2 * 32700);
    EXPECT_TRUE(read.text == all.substr(2 * 32700));
    // The first keeper lost every slot to later ones.
    EXPECT_EQ(readHistory(std::to_string(keepers.front()->pid()), root.path().c_str()).text, "");
}

TEST(HistoryStore, BusyLockDelaysTheSpillAndKeepsTheRows) {
    StoreRoot root;
    REQUIRE_USER_XATTRS(root);
    auto history = History::reserve(65536);
    history->attachStore(HistoryStore::openWriter(root.path().c_str()));
    ASSERT_TRUE(history->spilling());
    history->captureRow("kept while busy", false);
    history->captureRow("replacement", true);  // never spilled

    const int holder = open(root.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    EXPECT_EQ(history->flushSpill(), History::spillRetryMs);
    EXPECT_EQ(history->pendingSpillBytes(), 16U);
    close(holder);
    EXPECT_EQ(history->flushSpill(), std::nullopt);
    EXPECT_EQ(history->pendingSpillBytes(), 0U);

    const auto index = indexOf(root.path());
    std::uint32_t used = 0;
    for (const auto& slot : index.slots) used += slot.used;
    EXPECT_EQ(used, 16U);
    history->closeStore();
    for (const auto& slot : indexOf(root.path()).slots) EXPECT_EQ(slot.owner, 0);
}

TEST(HistoryStore, OverlongRowSwitchesSpillingOff) {
    StoreRoot root;
    REQUIRE_USER_XATTRS(root);
    auto history = History::reserve(1 << 20);
    history->attachStore(HistoryStore::openWriter(root.path().c_str()));
    history->captureRow("short", false);
    history->captureRow(std::string(40000, 'x'), false);
    EXPECT_FALSE(history->spilling());
    history->captureRow("after", false);
    EXPECT_EQ(history->pendingSpillBytes(), 6U);  // only the row before
}

TEST(HistoryStore, DamagedIndexStopsSpillingForTheSession) {
    StoreRoot root;
    REQUIRE_USER_XATTRS(root);
    auto history = History::reserve(65536);
    history->attachStore(HistoryStore::openWriter(root.path().c_str()));
    history->captureRow("row", false);
    auto index = indexOf(root.path());
    index.slots[3].used = 5;  // bytes used without an owner
    const auto bytes = index.encode();
    ASSERT_EQ(setxattr(root.path().c_str(), HistoryStore::attributeName, bytes.data(), bytes.size(), 0), 0);
    EXPECT_EQ(history->flushSpill(), std::nullopt);
    EXPECT_FALSE(history->spilling());
    EXPECT_EQ(history->pendingSpillBytes(), 0U);
}

TEST(ReadHistoryCommand, ArgumentAndRootChecks) {
    struct Case {
        const char* argument;
        int status;
    };
    StoreRoot root;
    for (const auto& c : {Case{"abc", 2}, Case{"", 2}, Case{"1_", 2}, Case{"_1", 2}, Case{"1__0", 2},
                          Case{"2147483648", 2}, Case{"-2147483649", 2}, Case{"1.5", 2}, Case{"0", 1},
                          Case{"-5", 1}, Case{"+0", 1}, Case{"2_147_483_647", 1}}) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(readHistory(c.argument, root.path().c_str()).status, c.status);
    }
    EXPECT_EQ(parseKeeperPid("1_000"), 1000);
    EXPECT_EQ(parseKeeperPid("-2147483648"), INT32_MIN);
    EXPECT_EQ(parseKeeperPid("+12"), 12);
    EXPECT_EQ(readHistory("12", nullptr).status, 1);
    EXPECT_EQ(readHistory("12", "relative").status, 1);
}

}  // namespace
}  // namespace nuvik::keeper
