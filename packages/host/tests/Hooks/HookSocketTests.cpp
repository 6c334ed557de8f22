#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Hooks/HookSocket.hpp"
#include "Sockets/PlatformSocket.hpp"
#include "Sockets/SocketTestSupport.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using testing::ForeignListener;
using testing::SocketListener;
using testing::TemporaryDirectory;
using UnixSocketClient::Failure;

TEST(HookSocketTests, AddressNamesTheDataDirectoryByItsResolvedPath) {
    const fs::path folder = "/tmp/nuvik-hooks-" + std::to_string(::getuid());
    EXPECT_EQ(HookSocket::address("/nonexistent/nuvik-data"), folder / "1e4510aab57e9fa790b9276871f4a52f");
    EXPECT_EQ(HookSocket::address("/nonexistent/./other/../nuvik-data/"), folder / "1e4510aab57e9fa790b9276871f4a52f");

    TemporaryDirectory directory;
    fs::path real = fs::path(directory.path()) / "data";
    fs::create_directories(real / "inner");
    fs::create_directory_symlink(real, fs::path(directory.path()) / "link");
    const fs::path expected = HookSocket::address(real);
    EXPECT_EQ(HookSocket::address(real / "inner" / ".."), expected);
    EXPECT_EQ(HookSocket::address(fs::path(directory.path()) / "link"), expected);
    EXPECT_NE(HookSocket::address(real / "inner"), expected);
    EXPECT_EQ(HookSocket::address(real / "inner").parent_path(), expected.parent_path());

    // A relative directory is taken from the working directory.
    const fs::path before = fs::current_path();
    fs::current_path(directory.path());
    EXPECT_EQ(HookSocket::address("data"), expected);
    fs::current_path(before);
}

struct FolderState {
    mode_t mode;
    uid_t owner;
    bool operator==(const FolderState&) const = default;
};

FolderState stateOf(const fs::path& path) {
    struct stat info{};
    ::lstat(path.c_str(), &info);
    return {info.st_mode, info.st_uid};
}

TEST(HookSocketTests, ReserveRefusesAnUnsafeFolderAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> prepare;
    };
    const Case cases[] = {
        {"loose mode", [](const fs::path& f) { fs::create_directory(f); ::chmod(f.c_str(), 0755); }},
        {"narrow mode", [](const fs::path& f) { fs::create_directory(f); ::chmod(f.c_str(), 0500); }},
        {"sticky bit", [](const fs::path& f) { fs::create_directory(f); ::chmod(f.c_str(), 01700); }},
        {"other owner",
         [](const fs::path& f) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0700);
             ASSERT_EQ(::chown(f.c_str(), ::getuid() + 1, static_cast<gid_t>(-1)), 0);
         }},
        {"link to a private folder",
         [](const fs::path& f) {
             fs::path target = f.parent_path() / "target";
             fs::create_directory(target);
             ::chmod(target.c_str(), 0700);
             fs::create_directory_symlink(target, f);
         }},
        {"regular file", [](const fs::path& f) { std::ofstream(f) << "x"; }},
    };
    for (const auto& c : cases) {
        TemporaryDirectory directory;
        fs::path folder = fs::path(directory.path()) / "hooks";
        c.prepare(folder);
        const FolderState before = stateOf(folder);
        auto reserved = HookSocket::reserve(folder / "socket");
        ASSERT_FALSE(reserved) << c.name;
        EXPECT_EQ(reserved.error(), Failure::unavailable) << c.name;
        EXPECT_EQ(stateOf(folder), before) << c.name;
        std::error_code ec;
        EXPECT_FALSE(fs::exists(folder / "socket.lock", ec)) << c.name;
    }
    // A folder that cannot be made.
    TemporaryDirectory directory;
    EXPECT_FALSE(HookSocket::reserve(fs::path(directory.path()) / "missing" / "hooks" / "socket"));
}

TEST(HookSocketTests, ReserveMakesThePrivateFolderAndHoldsTheLockUntilReleased) {
    TemporaryDirectory directory;
    fs::path folder = fs::path(directory.path()) / "hooks";
    fs::path socket = folder / "0123";
    auto first = HookSocket::reserve(socket);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->holds());
    EXPECT_EQ(stateOf(folder).mode & 07777, 0700u);
    EXPECT_EQ(stateOf(folder / "0123.lock").mode & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(stateOf(folder / "0123.lock").mode));

    auto second = HookSocket::reserve(socket);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), Failure::unavailable);

    // Another socket of the same folder has its own lock.
    EXPECT_TRUE(HookSocket::reserve(folder / "4567"));

    HookSocket::Reservation moved = std::move(*first);
    EXPECT_FALSE(HookSocket::reserve(socket));
    moved = HookSocket::Reservation();
    EXPECT_TRUE(HookSocket::reserve(socket));
}

TEST(HookSocketTests, ContentLengthReadsOnlyASignedDecimal) {
    struct Case {
        std::string head;
        std::optional<long long> expected;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK", std::nullopt},
        {"HTTP/1.0 200 OK\r\nX-Other: 4", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length: 12", 12},
        {"HTTP/1.0 200 OK\r\ncontent-length:7", 7},
        {"HTTP/1.0 200 OK\r\nContent-Length:  +5 ", 5},
        {"HTTP/1.0 200 OK\r\nContent-Length: -3", -3},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0", 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: abc", -1},
        {"HTTP/1.0 200 OK\r\nContent-Length: ", -1},
        {"HTTP/1.0 200 OK\r\nContent-Length: 1 2", -1},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0x10", -1},
        {"HTTP/1.0 200 OK\r\nContent-Length: +", -1},
        {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999", -1},
        {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\nContent-Length: 5", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(HookSocket::contentLength(c.head), c.expected) << c.head;
}

TEST(HookSocketTests, EncodeWritesOneHttp10PostWithOurFraming) {
    auto message = HookSocket::encode("/hooks/claude/event",
                                      {{"X-Nuvik-Hook-Event", "Stop"}, {"content-length", "999"},
                                       {"CONNECTION", "keep-alive"}, {"Content-Type", "application/json"}},
                                      "{\"a\":1}");
    ASSERT_TRUE(message);
    EXPECT_EQ(*message,
              "POST /hooks/claude/event HTTP/1.0\r\n"
              "Content-Type: application/json\r\n"
              "X-Nuvik-Hook-Event: Stop\r\n"
              "Content-Length: 7\r\n"
              "Connection: close\r\n"
              "\r\n"
              "{\"a\":1}");

    struct Refusal {
        std::string path, name, value;
        Failure failure;
    };
    const Refusal refusals[] = {
        {"/x", "X-A", "line\nfeed", Failure::malformedReply},
        {"/x", "X-A", "carriage\rreturn", Failure::malformedReply},
        {"/x", "X-A", "tab\there", Failure::malformedReply},
        {"/x", "X-A", "zero\u200bwidth", Failure::malformedReply},
        {"/x", "X-A", "next\u0085line", Failure::malformedReply},
        {"/x", "X-A", std::string("bad\xff utf8"), Failure::malformedReply},
        {"/x", "X A", "value", Failure::malformedReply},
        {"/x", "X-A:", "value", Failure::malformedReply},
        {"/a b", "X-A", "value", Failure::unavailable},
        {"/a\r\nX-Injected: 1", "X-A", "value", Failure::unavailable},
        {"relative", "X-A", "value", Failure::unavailable},
        {"", "X-A", "value", Failure::unavailable},
    };
    for (const auto& r : refusals) {
        auto refused = HookSocket::encode(r.path, {{r.name, r.value}}, "");
        ASSERT_FALSE(refused) << r.path << " " << r.name;
        EXPECT_EQ(refused.error(), r.failure) << r.path << " " << r.name;
    }
    EXPECT_TRUE(HookSocket::encode("/cli/sessions?limit=5&x=%2F", {{"X-A", "caf\u00e9 \u2014 ok"}}, ""));
}

// One connection's worth of listener: what arrived, and what to answer.
struct Exchange {
    std::mutex mutex;
    std::vector<std::string> received;
    std::function<void(int fd)> answer;

    SocketListener::Handler handler() {
        return [this](int fd) {
            std::string request = testing::readUntilClosed(fd);
            {
                std::lock_guard lock(mutex);
                received.push_back(request);
            }
            if (answer) answer(fd);
        };
    }
    // What arrived once `count` connections were served (or 5 s passed).
    std::vector<std::string> requests(std::size_t count = 0) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(mutex);
                if (received.size() >= count) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard lock(mutex);
        return received;
    }
};

// Waits until the client has closed its end entirely (not just its sending side).
void waitForClose(int fd) {
    pollfd p{fd, 0, 0};
    ::poll(&p, 1, 5000);
}

// Writes `bytes`; a held reply then keeps the connection open until the client closes it.
std::function<void(int)> replies(std::string bytes, bool held = false) {
    return [bytes, held](int fd) {
        testing::writeAll(fd, bytes);
        if (held) waitForClose(fd);
    };
}

TEST(HookSocketTests, PostSendsTheRequestAndReadsTheReply) {
    TemporaryDirectory directory;
    fs::path socket = fs::path(directory.path()) / "hook.sock";
    Exchange exchange;
    exchange.answer = replies("HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\n{\"ok\":true}");
    SocketListener listener(socket, exchange.handler());

    auto reply = HookSocket::post(socket, "/hooks/codex/permission-request", {{"X-Nuvik-Hook-Event", "PermissionRequest"}},
                                  "{\"tool\":\"Bash\"}", 5);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (HookSocket::Reply{200, "{\"ok\":true}"}));
    auto requests = exchange.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto request = testing::parseRequest(requests[0]);
    EXPECT_EQ(request.requestLine, "POST /hooks/codex/permission-request HTTP/1.0");
    EXPECT_EQ(request.headers["X-Nuvik-Hook-Event"], "PermissionRequest");
    EXPECT_EQ(request.headers["Content-Length"], "15");
    EXPECT_EQ(request.headers["Connection"], "close");
    EXPECT_EQ(request.body, "{\"tool\":\"Bash\"}");
}

TEST(HookSocketTests, ReplyRules) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::function<void(int)> answer;
        std::expected<HookSocket::Reply, Failure> expected;
    };
    const std::string twoMiB(HookSocket::maximumReplyBytes, 'b');
    const Case cases[] = {
        // These hold the connection open: the reply must end by its own framing.
        {"empty body by length", replies("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", true), HookSocket::Reply{200, ""}},
        {"body by length", replies("HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\n\r\nForbidden", true),
         HookSocket::Reply{403, "Forbidden"}},
        {"no content", replies("HTTP/1.0 204 No Content\r\n\r\n", true), HookSocket::Reply{204, ""}},
        {"head in pieces",
         [](int fd) {
             testing::writeAll(fd, "HTTP/1.0 200 OK\r\nContent-Le");
             std::this_thread::sleep_for(50ms);
             testing::writeAll(fd, "ngth: 2\r\n\r\nhi");
             waitForClose(fd);
         },
         HookSocket::Reply{200, "hi"}},
        {"body to the end of the stream", replies("HTTP/1.0 200 OK\r\n\r\nuntil close"), HookSocket::Reply{200, "until close"}},
        {"length of exactly the limit's body",
         replies("HTTP/1.0 200 OK\r\n\r\n" + twoMiB.substr(19)), HookSocket::Reply{200, twoMiB.substr(19)}},
        {"length abc", replies("HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\n"), std::unexpected(Failure::malformedReply)},
        {"negative length", replies("HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n"), std::unexpected(Failure::malformedReply)},
        {"short body", replies("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n12345"), std::unexpected(Failure::malformedReply)},
        {"long body", replies("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcd"), std::unexpected(Failure::malformedReply)},
        {"head cut short", replies("HTTP/1.0 200 OK\r\nContent-"), std::unexpected(Failure::malformedReply)},
        {"nothing at all", replies(""), std::unexpected(Failure::malformedReply)},
        {"not HTTP", replies("hello there\r\n\r\n"), std::unexpected(Failure::malformedReply)},
        {"bad header line", replies("HTTP/1.0 200 OK\r\nno colon here\r\n\r\n"), std::unexpected(Failure::malformedReply)},
        {"chunked", replies("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n"),
         std::unexpected(Failure::malformedReply)},
        {"over two MiB", replies("HTTP/1.0 200 OK\r\n\r\n" + twoMiB), std::unexpected(Failure::malformedReply)},
        {"silent listener", waitForClose, std::unexpected(Failure::timedOut)},
    };
    for (const auto& c : cases) {
        TemporaryDirectory directory;
        fs::path socket = fs::path(directory.path()) / "hook.sock";
        Exchange exchange;
        exchange.answer = c.answer;
        SocketListener listener(socket, exchange.handler());
        EXPECT_EQ(HookSocket::post(socket, "/hooks/claude/event", {}, "{}", 1), c.expected) << c.name;
    }
}

TEST(HookSocketTests, RefusedRequestsWriteNothing) {
    TemporaryDirectory directory;
    fs::path socket = fs::path(directory.path()) / "hook.sock";
    Exchange exchange;
    exchange.answer = replies("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    SocketListener listener(socket, exchange.handler());

    struct Case {
        const char* name;
        std::string path;
        std::map<std::string, std::string> headers;
        std::size_t bodyBytes;
        Failure failure;
    };
    const Case cases[] = {
        {"line feed in a header", "/hooks/claude/event", {{"X-Nuvik-Tmux-Pane", "%1\nX-Evil: 1"}}, 2,
         Failure::malformedReply},
        {"body over 2 MiB", "/hooks/claude/event", {}, HookSocket::maximumBodyBytes + 1, Failure::unavailable},
        {"invalid target", "/hooks claude", {}, 2, Failure::unavailable},
    };
    for (const auto& c : cases) {
        auto reply = HookSocket::post(socket, c.path, c.headers, std::string(c.bodyBytes, 'x'), 2);
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error(), c.failure) << c.name;
    }
    // Every connection was closed without a byte.
    auto requests = exchange.requests(std::size(cases));
    ASSERT_EQ(requests.size(), std::size(cases));
    for (const auto& request : requests) EXPECT_EQ(request, "");

    // The largest body goes through whole.
    const std::string body(HookSocket::maximumBodyBytes, 'y');
    ASSERT_TRUE(HookSocket::post(socket, "/hooks/claude/event", {}, body, 5));
    EXPECT_EQ(testing::parseRequest(exchange.requests(std::size(cases) + 1).back()).body, body);
}

TEST(HookSocketTests, PostWithoutAListenerIsUnavailable) {
    TemporaryDirectory directory;
    fs::path dir = directory.path();
    int stale = testing::boundSocket(dir / "stale", false);
    fs::path longPath = dir / std::string(104 - dir.native().size() - 1, 'l');
    ASSERT_EQ(longPath.native().size(), 104u);
    int longListener = testing::boundSocket(longPath);
    for (const auto& path : {dir / "stale", dir / "missing", longPath}) {
        auto reply = HookSocket::post(path, "/hooks/claude/event", {}, "{}", 1);
        ASSERT_FALSE(reply) << path;
        EXPECT_EQ(reply.error(), Failure::unavailable) << path;
    }
    ::close(stale);
    ::close(longListener);
}

TEST(HookSocketTests, APeerRunningAnotherExecutableIsNotTrusted) {
    TemporaryDirectory directory;
    fs::path socket = fs::path(directory.path()) / "hook.sock";
    Exchange exchange;
    exchange.answer = replies("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    {
        // The listening process runs nuvik-host, not this test program.
        ForeignListener listener(socket, NUVIK_HOST_EXE, exchange.handler());
        auto reply = HookSocket::post(socket, "/hooks/claude/event", {}, "{}", 2);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), Failure::unavailable);
    }
    ASSERT_EQ(exchange.requests().size(), 1u);
    EXPECT_EQ(exchange.requests()[0], "");
}

TEST(HookSocketTests, TrustedPeerIsTheSameProgramUnderTheSameUser) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_TRUE(HookSocket::trustedPeer(pair[0]));
    EXPECT_TRUE(HookSocket::trustedPeer(pair[1]));
    ::close(pair[0]);
    ::close(pair[1]);

    // A connection accepted from this program, and one whose connecting
    // process went on to run nuvik-host.
    TemporaryDirectory directory;
    fs::path socket = fs::path(directory.path()) / "hook.sock";
    int listening = testing::boundSocket(socket);
    int own = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(PlatformSocket::connectUnix(own, socket), 0);
    int fromOwn = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_TRUE(HookSocket::trustedPeer(fromOwn));
    int theirs = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    {
        testing::ProgramPeer peer(theirs, NUVIK_HOST_EXE, socket);
        int fromOther = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_FALSE(HookSocket::trustedPeer(fromOther));
        ::close(fromOther);
    }
    for (int descriptor : {own, fromOwn, theirs, listening}) ::close(descriptor);

    // Not a socket, or not connected.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_FALSE(HookSocket::trustedPeer(fd));
    ::close(fd);
    EXPECT_FALSE(HookSocket::trustedPeer(-1));
}

}  // namespace
}  // namespace nuvik::host
