#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Peer/PeerIdentity.hpp"
#include "Support/KeeperHarness.hpp"

namespace nuvik::peer {
namespace {

namespace fs = std::filesystem;
using keeper::test::eventually;
using keeper::test::TempDir;

// A child that sleeps, started with the given environment; killed at the end.
struct Sleeper {
    explicit Sleeper(const std::string& program, std::vector<std::string> env = {"A=1"}, bool traced = false) {
        pid = ::fork();
        if (pid == 0) {
            if (traced) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            std::vector<char*> envp;
            for (auto& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
        if (traced) {
            int status = 0;
            ::waitpid(pid, &status, 0);  // stopped at exec
            ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
        }
        // Wait until the exec is complete: /proc shows the program and its environment.
        eventually([&] {
            char target[4096];
            ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
            if (n <= 0 || fs::path(std::string(target, static_cast<std::size_t>(n))).filename() != fs::path(program).filename())
                return false;
            std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
            std::stringstream text;
            text << in.rdbuf();
            return env.empty() || text.str().find(env[0]) != std::string::npos;
        });
    }
    ~Sleeper() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ProcessIdentity identity() const { return {pid, ::geteuid(), processStartTime(pid).value_or(0)}; }
    pid_t pid;
};

std::string sleepPath() { return fs::canonical("/bin/sleep").string(); }

TEST(PeerIdentity, SocketPeerIsPinnedByStartTime) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto peer = socketPeer(pair[0]);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::geteuid());
    EXPECT_EQ(peer->startTime, processStartTime(::getpid()));
    auto own = ownExecutable();
    ASSERT_TRUE(own);
    EXPECT_TRUE(verifySocketPeer(pair[0], *own));
    EXPECT_EQ(verifySocketPeer(pair[0], sleepPath()).error(), PeerError::wrongExecutable);
    ::close(pair[0]);
    ::close(pair[1]);

    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(socketPeer(fd).error(), PeerError::noCredentials);
    ::close(fd);
    EXPECT_FALSE(processStartTime(0));
    EXPECT_FALSE(processStartTime(-1));
}

TEST(PeerIdentity, ProcessChecks) {
    Sleeper plain(sleepPath());
    EXPECT_TRUE(verifyProcess(plain.identity(), sleepPath()));
    auto later = plain.identity();
    later.startTime += 1;
    EXPECT_EQ(verifyProcess(later, sleepPath()).error(), PeerError::processGone);
    auto otherUser = plain.identity();
    otherUser.uid += 1;
    EXPECT_EQ(verifyProcess(otherUser, sleepPath()).error(), PeerError::otherUser);

    for (const char* injected : {"LD_PRELOAD=", "LD_LIBRARY_PATH=/nonexistent", "LD_AUDIT=/nonexistent"}) {
        Sleeper withLibraries(sleepPath(), {"A=1", injected});
        EXPECT_EQ(verifyProcess(withLibraries.identity(), sleepPath()), std::unexpected(PeerError::injectedLibraries))
            << injected;
    }
    Sleeper traced(sleepPath(), {"A=1"}, true);
    EXPECT_EQ(verifyProcess(traced.identity(), sleepPath()), std::unexpected(PeerError::traced));
    Sleeper empty(sleepPath(), {});
    EXPECT_TRUE(eventually([&] {
        return verifyProcess(empty.identity(), sleepPath()) == std::unexpected(PeerError::unreadable);
    })) << "an empty environment is refused";
}

TEST(PeerIdentity, ReplacedExecutableIsRefused) {
    TempDir dir;
    const fs::path copy = dir / "sleep";
    fs::copy_file(sleepPath(), copy);
    ::chmod(copy.c_str(), 0755);
    Sleeper running(copy.string());
    EXPECT_TRUE(verifyProcess(running.identity(), copy));
    fs::remove(copy);
    fs::copy_file(sleepPath(), copy);
    ::chmod(copy.c_str(), 0755);
    EXPECT_EQ(verifyProcess(running.identity(), copy).error(), PeerError::deletedExecutable);
}

TEST(PeerIdentity, TrustedFileNeedsOwnerOnlyWrites) {
    TempDir dir;
    const fs::path file = dir / "nuvik-host";
    fs::copy_file(sleepPath(), file);
    ::chmod(file.c_str(), 0755);
    EXPECT_TRUE(checkTrustedFile(file));
    ::chmod(file.c_str(), 0775);
    EXPECT_EQ(checkTrustedFile(file).error(), PeerError::untrustedExecutable);
    ::chmod(file.c_str(), 0755);
    ::chmod(dir.path().c_str(), 0777);
    EXPECT_EQ(checkTrustedFile(file).error(), PeerError::untrustedExecutable);
    ::chmod(dir.path().c_str(), 0700);
    fs::create_symlink(file, dir / "link");
    EXPECT_EQ(checkTrustedFile(dir / "link").error(), PeerError::untrustedExecutable);
    EXPECT_EQ(checkTrustedFile(dir / "missing").error(), PeerError::untrustedExecutable);
}

TEST(PeerIdentity, IdentityTokenNamesOneProcess) {
    ProcessIdentity self{::getpid(), ::geteuid(), processStartTime(::getpid()).value()};
    auto token = identityToken(self);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->bootId.size(), 36u);
    EXPECT_EQ(token->digest(), identityToken(self)->digest());
    Sleeper other(sleepPath());
    EXPECT_NE(identityToken(other.identity())->digest(), token->digest());
    auto stale = self;
    stale.startTime += 1;
    EXPECT_EQ(identityToken(stale).error(), PeerError::processGone);
}

}  // namespace
}  // namespace nuvik::peer
