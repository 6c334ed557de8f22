// Managed starts with the real keeper: the checks of the keeper file, the
// folder's capacity, the one-time reservation, and the launch itself.
#include <fstream>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include "Process/KernelProcess.hpp"
#include "Rezoze/KeeperRig.hpp"
#include "Rezoze/ResumeRecordFiles.hpp"
#include "Rezoze/RezozeLaunch.hpp"
#include "Rezoze/RezozeSource.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using testing::IoPool;
using testing::KeeperRig;

// A private folder of its own under /tmp, removed at the end.
struct PrivateFolder {
    PrivateFolder() {
        char pattern[] = "/tmp/rzm-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~PrivateFolder() {
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, ignored);
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

RezozeLaunch::CodeHash fileHash(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RezozeLaunch::CodeHash hash{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), hash.data(), &length, EVP_sha256(), nullptr);
    return hash;
}

std::string environOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool hasEntry(const std::string& environ, const std::string& entry) {
    std::string_view rest = environ;
    while (!rest.empty()) {
        const auto nul = rest.find('\0');
        if (rest.substr(0, nul) == entry) return true;
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    return false;
}

bool hasName(const std::string& environ, const std::string& name) {
    return environ.starts_with(name + "=") || environ.find(std::string(1, '\0') + name + "=") != std::string::npos;
}

class RezozeManagedStartTest : public ::testing::Test {
protected:
    fs::path keeperPath() const { return fs::path(rig.sessions()).parent_path() / "nuvik-keeper"; }

    std::shared_ptr<RezozeSource> makeSource(std::optional<RezozeStart> start) {
        RezozeSource::Options options;
        options.path = rig.sessions();
        options.start = std::move(start);
        return RezozeSource::make(options);
    }

    RezozeStart bash() const { return RezozeStart{keeperPath().string(), "/bin/bash"}; }

    void TearDown() override {
        testing::killProcessesIn(rig.sessions());
        testing::killProcessesIn(scratch.path);
    }

    KeeperRig rig;
    IoPool pool;
    PrivateFolder scratch;
};

TEST_F(RezozeManagedStartTest, KeeperFileMustBeOneOnlyItsOwnerCanChange) {
    auto good = RezozeLaunch::verifiedCodeHash(bash());
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, fileHash(keeperPath()));

    // Copies of the keeper in folders of different kinds.
    auto place = [&](const std::string& folder, fs::perms folderMode, fs::perms fileMode) {
        fs::path dir = scratch.path / folder;
        fs::create_directory(dir);
        fs::copy_file(keeperPath(), dir / "nuvik-keeper");
        fs::permissions(dir / "nuvik-keeper", fileMode);
        fs::permissions(dir, folderMode);
        return (dir / "nuvik-keeper").string();
    };
    const auto rwx = fs::perms::owner_all;
    const auto shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
    const std::string readable = place("readable", shared, shared);
    const std::string groupWritable = place("group-writable", rwx, rwx | fs::perms::group_write);
    const std::string openFolder = place("open-folder", fs::perms::all, rwx);
    const std::string notExecutable = place("not-executable", rwx, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(keeperPath(), scratch.path / "linked");

    struct Case {
        RezozeStart start;
        bool verified;
    };
    const std::vector<Case> cases = {
        {{readable, "/bin/bash"}, true},  // a folder and file only the user can change
        {{keeperPath().string(), "/bin/sh"}, false},
        {{keeperPath().string(), ""}, false},
        {{"nuvik-keeper", "/bin/bash"}, false},
        {{groupWritable, "/bin/bash"}, false},
        {{openFolder, "/bin/bash"}, false},
        {{notExecutable, "/bin/bash"}, false},
        {{(scratch.path / "linked").string(), "/bin/bash"}, false},
        {{(scratch.path / "missing").string(), "/bin/bash"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RezozeLaunch::verifiedCodeHash(c.start).has_value(), c.verified)
            << c.start.executable << " with " << c.start.shell;
}

TEST_F(RezozeManagedStartTest, CapacityCountsLiveKeepersAndThePathLength) {
    // "<folder>/s-<24>/rezoze.v1" is the folder's length plus 37: 66 fits, 67 does not.
    for (std::size_t length : {66u, 67u}) {
        fs::path folder = scratch.path.string() + "/" + std::string(length - scratch.path.string().size() - 1, 'k');
        ASSERT_EQ(folder.string().size(), length);
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all);
        EXPECT_EQ(RezozeLaunch::hasCapacity(RezozeDirectory(folder.string())), length == 66) << length;
    }

    RezozeDirectory keepers(rig.sessions());
    std::vector<int> listeners;
    auto addEndpoint = [&](int i) {
        fs::path dir = fs::path(rig.sessions()) / ("e" + std::to_string(i));
        fs::create_directory(dir);
        fs::permissions(dir, fs::perms::owner_all);
        listeners.push_back(testing::bindSocket(dir / "rezoze.v1"));
    };
    for (int i = 0; i < 15; ++i) addEndpoint(i);
    EXPECT_TRUE(RezozeLaunch::hasCapacity(keepers));
    addEndpoint(15);
    EXPECT_FALSE(RezozeLaunch::hasCapacity(keepers));
    // A keeper that ended leaves its socket file behind; it takes no room.
    ::close(listeners.back());
    EXPECT_TRUE(RezozeLaunch::hasCapacity(keepers));
    for (int fd : listeners) ::close(fd);

    // 254 entries in all, "." and ".." counted, leave no room to list the folder.
    PrivateFolder crowded;
    for (int i = 0; i < 251; ++i) std::ofstream(crowded.path / ("f" + std::to_string(i)));
    EXPECT_TRUE(RezozeLaunch::hasCapacity(RezozeDirectory(crowded.path.string())));
    std::ofstream(crowded.path / "one-more");
    EXPECT_FALSE(RezozeLaunch::hasCapacity(RezozeDirectory(crowded.path.string())));
}

TEST_F(RezozeManagedStartTest, ARequestIsReservedOncePerDevice) {
    auto first = RezozeLaunch::reserve(rig.sessions(), "device-a", "request-1");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->starts_with("s-"));
    EXPECT_EQ(first->size(), 26u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef", 2), std::string::npos);

    auto again = RezozeLaunch::reserve(rig.sessions(), "device-a", "request-1");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), RezozeLaunch::unreserved());
    EXPECT_EQ(again.error().message, "This start could not be reserved. Check the session list.");

    // The key keeps device and request apart: "a\0b1" is not "a b\01".
    auto other = RezozeLaunch::reserve(rig.sessions(), "device-b", "request-1");
    auto shifted = RezozeLaunch::reserve(rig.sessions(), "device-a", "request-");
    ASSERT_TRUE(other && shifted);
    EXPECT_NE(*other, *first);
    EXPECT_NE(*shifted, *first);

    struct stat starts {};
    ASSERT_EQ(::lstat((rig.sessions() + "/.starts").c_str(), &starts), 0);
    EXPECT_EQ(starts.st_mode & 07777, 0700u);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(rig.sessions() + "/.starts")) {
        ++files;
        EXPECT_EQ(entry.path().filename().string().size(), 64u);
        EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(files, 3u);

    // A ".starts" that is not private refuses every start.
    fs::permissions(rig.sessions() + "/.starts", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    auto exposed = RezozeLaunch::reserve(rig.sessions(), "device-c", "request-1");
    ASSERT_FALSE(exposed);
    EXPECT_EQ(exposed.error(), RezozeLaunch::unavailable());
}

TEST_F(RezozeManagedStartTest, KeeperEnvironmentKeepsOnlyLocaleAndHistorySettings) {
    const Environment host = {
        {"HOME", "/home/x"}, {"PATH", "/usr/bin"}, {"LANG", "en_US.UTF-8"}, {"LC_ALL", "C.UTF-8"},
        {"LC_TIME", "de_DE"}, {"ZDOTDIR", "/z"}, {"NUVIK_REZOZE_HISTORY_ROOT", "/h"},
        {"NUVIK_REZOZE_HISTORY_BYTES", "10"}, {"NUVIK_REZOZE_SHELL", "/bin/zsh"}, {"XLC_ALL", "no"},
        {"MallocMaxMagazines", "9"},
    };
    const Environment expected = {
        {"LANG", "en_US.UTF-8"}, {"LC_ALL", "C.UTF-8"}, {"LC_TIME", "de_DE"}, {"ZDOTDIR", "/z"},
        {"NUVIK_REZOZE_HISTORY_ROOT", "/h"}, {"NUVIK_REZOZE_HISTORY_BYTES", "10"}, {"MallocMaxMagazines", "1"},
        {"MallocSpaceEfficient", "1"}, {"LIBDISPATCH_CONTINUATION_ALLOCATOR", "0"},
    };
    EXPECT_EQ(RezozeLaunch::rezozeEnvironment(host), expected);
}

TEST_F(RezozeManagedStartTest, StartsAManagedShellOnceAndListsIt) {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    auto source = makeSource(bash());
    EXPECT_EQ(pool.run([&]() { return source->availableShell(); }), std::optional<std::string>("/bin/bash"));

    ManagedShellStart request{"/bin/bash", scratch.path.string(), "phone", "req-1"};
    auto started = pool.run([&]() { return source->startManagedShell(request); });
    ASSERT_TRUE(started) << clientError(started.error()).message;
    EXPECT_TRUE(started->starts_with("s-"));
    // Listed at once: the start waited for the row.
    auto rows = pool.run([&]() { return source->discover(); });
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().id, *started);

    // The keeper runs in its own private folder with the filtered environment.
    struct stat folder {};
    ASSERT_EQ(::lstat((rig.sessions() + "/" + *started).c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    auto roots = pool.run([&]() { return source->processRoots(); });
    ASSERT_EQ(roots[*started].size(), 1u);
    const pid_t keeper = roots[*started].front();
    const std::string environ = environOf(keeper);
    EXPECT_TRUE(hasEntry(environ, "LC_ALL=C.UTF-8"));
    EXPECT_TRUE(hasEntry(environ, "MallocMaxMagazines=1"));
    EXPECT_FALSE(hasName(environ, "HOME"));
    EXPECT_FALSE(hasName(environ, "PATH"));
    // Not the host's child: nothing to reap here.
    EXPECT_NE(KernelProcess::facts(keeper).value_or(KernelProcess::Facts{}).parent, ::getpid());

    // The same request again is refused; so is another shell.
    auto repeated = pool.run([&]() { return source->startManagedShell(request); });
    ASSERT_FALSE(repeated);
    EXPECT_EQ(clientError(repeated.error()), RezozeLaunch::unreserved());
    auto zsh = pool.run([&]() { return source->startManagedShell({"/bin/zsh", scratch.path.string(), "phone", "req-2"}); });
    ASSERT_FALSE(zsh);
    EXPECT_EQ(clientError(zsh.error()), RezozeLaunch::unavailable());

    ::kill(keeper, SIGTERM);
}

TEST_F(RezozeManagedStartTest, BusyFolderLockOrNoStartMakesStartsUnavailable) {
    auto source = makeSource(bash());
    // Another start holds the keeper folder: refused at once, not queued.
    FileDescriptor held(::open(rig.sessions().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    auto busy = pool.run([&]() { return source->startManagedShell({"/bin/bash", "/tmp", "phone", "req-1"}); });
    ASSERT_FALSE(busy);
    EXPECT_EQ(clientError(busy.error()), RezozeLaunch::unavailable());
    held.close();
    EXPECT_FALSE(fs::exists(rig.sessions() + "/.starts"));

    auto without = makeSource(std::nullopt);
    EXPECT_EQ(pool.run([&]() { return without->availableShell(); }), std::nullopt);
    auto refused = pool.run([&]() { return without->startManagedShell({"/bin/bash", "/tmp", "phone", "req-1"}); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(clientError(refused.error()).message, "Managed shell start is unavailable.");
    auto shLike = makeSource(RezozeStart{keeperPath().string(), "/bin/sh"});
    EXPECT_EQ(pool.run([&]() { return shLike->availableShell(); }), std::nullopt);
}

TEST_F(RezozeManagedStartTest, KeeperThatNeverConfirmsLeavesNoFolder) {
    // A "keeper" that exits at once without writing its confirmation byte.
    fs::copy_file("/bin/true", scratch.path / "nuvik-keeper");
    const RezozeStart silent{(scratch.path / "nuvik-keeper").string(), "/bin/bash"};
    ASSERT_TRUE(RezozeLaunch::verifiedCodeHash(silent));
    auto launched = RezozeLaunch::launch(silent, RezozeDirectory(rig.sessions()), "/tmp", "phone", "req-1", nullptr,
                                         false, {});
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(), RezozeLaunch::unconfirmed());
    for (const auto& entry : fs::directory_iterator(rig.sessions()))
        EXPECT_EQ(entry.path().filename(), ".starts") << "left behind: " << entry.path();
    // The reservation stays spent.
    auto again = RezozeLaunch::reserve(rig.sessions(), "phone", "req-1");
    ASSERT_FALSE(again);
}

TEST_F(RezozeManagedStartTest, ResumedProgramThatCannotStartKeepsItsFolderAndMarker) {
    // A keeper run by root keeps no resume token and refuses every resume start.
    if (::geteuid() == 0) GTEST_SKIP() << "the keeper refuses resume starts as root";
    RezozeResumeRecord record;
    record.executable = "/bin/cat";
    record.cwd = scratch.path.string();
    record.home = scratch.path.string();
    record.argv = {"cat"};
    // Identities of other objects: the keeper refuses to run the program.
    record.folderDevice = 1, record.folderInode = 2, record.binaryDevice = 3, record.binaryInode = 4;
    auto launched = RezozeLaunch::launch(bash(), RezozeDirectory(rig.sessions()), record.cwd, "rezoze-rule",
                                         "old:rev:rule", &record, true, {});
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(), RezozeLaunch::resumeExecFailed());
    EXPECT_EQ(launched.error().message, "The saved program could not be started.");
    std::vector<fs::path> sessions;
    for (const auto& entry : fs::directory_iterator(rig.sessions()))
        if (entry.path().filename() != ".starts") sessions.push_back(entry.path());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(fs::exists(sessions.front() / "resume.automatic"));
    EXPECT_FALSE(fs::exists(sessions.front() / "resume.tap"));
}

}  // namespace
}  // namespace nuvik::host
