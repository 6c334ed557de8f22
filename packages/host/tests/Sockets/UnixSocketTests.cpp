#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "Discovery/DiscoveryCoverage.hpp"
#include "Sockets/SocketTestSupport.hpp"
#include "Sockets/UnixSocket.hpp"
#include "Sockets/UnixSocketClient.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using testing::SocketListener;
using testing::TemporaryDirectory;
using UnixSocketClient::Failure;

// A path of exactly `bytes` bytes inside `directory` (made of nested folders).
fs::path pathOfLength(const fs::path& directory, std::size_t bytes) {
    fs::path folder = directory / std::string(40, 'd');
    fs::create_directories(folder);
    std::size_t used = folder.native().size() + 1;
    return folder / std::string(bytes - used, 's');
}

TEST(UnixSocketTests, ChecksTellListeningSocketsFromEverythingElse) {
    TemporaryDirectory directory;
    fs::path dir = directory.path();
    int live = testing::boundSocket(dir / "live");
    int stale = testing::boundSocket(dir / "stale", false);
    std::ofstream(dir / "file") << "x";
    fs::create_symlink(dir / "live", dir / "link");
    fs::create_directory(dir / "folder");
    int longest = testing::boundSocket(pathOfLength(dir, 103));
    int tooLong = testing::boundSocket(pathOfLength(dir, 104));

    struct Case {
        fs::path path;
        bool socketFile, listening;
    };
    const Case cases[] = {
        {dir / "live", true, true},
        {dir / "stale", true, false},
        {dir / "file", false, false},
        {dir / "link", false, false},
        {dir / "folder", false, false},
        {dir / "missing", false, false},
        {pathOfLength(dir, 103), true, true},
        {pathOfLength(dir, 104), true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnixSocket::isSocketFile(c.path), c.socketFile) << c.path;
        EXPECT_EQ(UnixSocket::isListening(c.path), c.listening) << c.path;
    }
    for (int fd : {live, stale, longest, tooLong}) ::close(fd);
}

TEST(UnixSocketTests, ListingKeepsListeningSocketsInNameOrder) {
    TemporaryDirectory directory;
    fs::path dir = directory.path();
    std::vector<int> fds{testing::boundSocket(dir / "c"), testing::boundSocket(dir / "a"),
                         testing::boundSocket(dir / "b-stale", false)};
    std::ofstream(dir / "b-file") << "x";
    fs::create_symlink(dir / "a", dir / "d-link");

    DiscoveryCoverage coverage;
    EXPECT_EQ(UnixSocket::listening(dir, 32, &coverage), (std::vector<fs::path>{dir / "a", dir / "c"}));
    EXPECT_TRUE(coverage.snapshot().complete);

    DiscoveryCoverage limited;
    EXPECT_EQ(UnixSocket::listening(dir, 1, &limited), (std::vector<fs::path>{dir / "a"}));
    EXPECT_FALSE(limited.snapshot().complete);
    for (int fd : fds) ::close(fd);
}

TEST(UnixSocketTests, ListingOfManySocketsKeepsTheSmallestNamesAndSaysItIsIncomplete) {
    TemporaryDirectory directory;
    fs::path dir = directory.path();
    std::vector<int> fds;
    std::vector<fs::path> expected;
    for (int i = 299; i >= 0; --i) {
        char name[8];
        std::snprintf(name, sizeof name, "s%03d", i);
        fds.push_back(testing::boundSocket(dir / name));
    }
    for (int i = 0; i < 32; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "s%03d", i);
        expected.push_back(dir / name);
    }
    DiscoveryCoverage coverage;
    EXPECT_EQ(UnixSocket::listening(dir, 32, &coverage), expected);
    EXPECT_FALSE(coverage.snapshot().complete);

    // Only the first 256 names are looked at, even when the limit is larger.
    DiscoveryCoverage wide;
    auto all = UnixSocket::listening(dir, 1000, &wide);
    ASSERT_EQ(all.size(), 256u);
    EXPECT_EQ(all.back(), dir / "s255");
    EXPECT_FALSE(wide.snapshot().complete);
    for (int fd : fds) ::close(fd);
}

TEST(UnixSocketTests, ListingOfAMissingOrUnreadableFolder) {
    TemporaryDirectory directory;
    fs::path dir = directory.path();
    DiscoveryCoverage missing;
    EXPECT_TRUE(UnixSocket::listening(dir / "missing", 32, &missing).empty());
    EXPECT_TRUE(missing.snapshot().complete);

    std::ofstream(dir / "file") << "x";
    DiscoveryCoverage unreadable;
    EXPECT_TRUE(UnixSocket::listening(dir / "file", 32, &unreadable).empty());
    EXPECT_FALSE(unreadable.snapshot().complete);
}

// What one peer does after reading the request.
using Answer = std::function<void(int fd)>;

std::string readSome(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return {};
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

Answer writes(std::vector<std::string> pieces) {
    return [pieces](int fd) {
        for (const auto& piece : pieces) {
            testing::writeAll(fd, piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
}

TEST(UnixSocketTests, RoundTripReadsToTheTerminatorOrTheEndOfTheReply) {
    struct Case {
        const char* name;
        Answer answer;
        std::optional<std::string> terminator;
        std::size_t limit;
        std::expected<std::string, Failure> expected;
    };
    const std::string big(200, 'x');
    const Case cases[] = {
        {"line", writes({"ok\n"}), "\n", 1024, "ok"},
        {"terminator in its own write", writes({"ok", "\n"}), "\n", 1024, "ok"},
        {"multi-byte terminator split", writes({"done\r", "\n"}), "\r\n", 1024, "done"},
        {"bytes after the terminator", writes({"ok\nmore"}), "\n", 1024, "ok\nmore"},
        {"closed without terminator", writes({"partial"}), "\n", 1024, "partial"},
        {"closed without answer", writes({}), "\n", 1024, std::unexpected(Failure::malformedReply)},
        {"empty terminator", writes({"first", "second"}), "", 1024, "first"},
        {"no terminator: nothing read", writes({"ignored\n"}), std::nullopt, 1024, ""},
        {"over the limit", writes({big}), "\n", 100, std::unexpected(Failure::malformedReply)},
        {"at the limit", writes({std::string(100, 'y')}), "\n", 100, std::string(100, 'y')},
        {"terminated over the limit", writes({big + "\n"}), "\n", 100, big},
    };
    for (const auto& c : cases) {
        TemporaryDirectory directory;
        fs::path socket = fs::path(directory.path()) / "peer";
        std::string received;
        {
            SocketListener listener(socket, [&](int fd) {
                received = readSome(fd);
                c.answer(fd);
            });
            EXPECT_EQ(UnixSocketClient::blockingRoundTrip(socket, "hello", c.terminator, 2, c.limit), c.expected)
                << c.name;
        }
        EXPECT_EQ(received, "hello") << c.name;
    }
}

TEST(UnixSocketTests, RoundTripWithoutAPeerIsUnavailable) {
    TemporaryDirectory directory;
    fs::path dir = directory.path();
    int stale = testing::boundSocket(dir / "stale", false);
    const fs::path tooLong = pathOfLength(dir, 104);
    int longListener = testing::boundSocket(tooLong);
    for (const auto& path : {dir / "stale", dir / "missing", tooLong})
        EXPECT_EQ(UnixSocketClient::blockingRoundTrip(path, "x", "\n", 1, 1024), std::unexpected(Failure::unavailable))
            << path;
    ::close(stale);
    ::close(longListener);
}

TEST(UnixSocketTests, AsynchronousRoundTripRunsOnTheBlockingPool) {
    TemporaryDirectory directory;
    fs::path socket = fs::path(directory.path()) / "peer";
    SocketListener listener(socket, [](int fd) {
        std::string request = readSome(fd);
        testing::writeAll(fd, "echo:" + request + "\n");
    });
    boost::asio::thread_pool blocking(1);
    testing::IoPool io;
    auto reply = io.run([&]() -> boost::asio::awaitable<std::expected<std::string, Failure>> {
        auto exchange = UnixSocketClient::roundTrip(blocking.get_executor(), socket, "ping", "\n", 2, 1024);
        co_return co_await std::move(exchange);
    });
    EXPECT_EQ(reply, "echo:ping");
    blocking.join();
}

}  // namespace
}  // namespace nuvik::host
