#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LocalCommand/NuvikCLIClient.hpp"
#include "Settings/KeepAwakeCommandRequest.hpp"
#include "support/ChildProcess.hpp"
#include "support/ScriptedUnixServer.hpp"

namespace nuvik::host {
namespace {

using Failure = UnixSocketClient::Failure;
using testing::ScriptedUnixServer;
using testing::TemporaryDirectory;

constexpr auto never = [] { return false; };

struct Fixture {
    TemporaryDirectory temporary;
    std::filesystem::path socket() const { return std::filesystem::path(temporary.path()) / "hook.sock"; }
    NuvikCLI::Client client() const { return NuvikCLI::Client(socket(), 5); }
};

// The reply the server gives next, settable between requests.
class Script {
public:
    void set(std::string reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    ScriptedUnixServer::Handler handler() {
        return [this](int connection, const std::string&) {
            std::string reply;
            {
                std::lock_guard lock(mutex_);
                reply = reply_;
            }
            ScriptedUnixServer::send(connection, reply);
        };
    }

private:
    std::mutex mutex_;
    std::string reply_;
};

std::string chunkedReply(int status, const std::vector<std::string>& chunks) {
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const auto& c : chunks) reply += ScriptedUnixServer::chunk(c);
    return reply + "0\r\n\r\n";
}

TEST(NuvikCLIClient, PostsCompactJSONAndDecodesTheReply) {
    Fixture f;
    Script script;
    script.set(ScriptedUnixServer::reply(200, "\"whileWorking\""));
    ScriptedUnixServer server(f.socket(), script.handler());

    auto mode = f.client().post<KeepAwakeMode>("/cli/keep-awake", KeepAwakeCommandRequest{KeepAwakeMode::always});
    ASSERT_TRUE(mode) << NuvikCLI::message(mode.error());
    EXPECT_EQ(*mode, KeepAwakeMode::whileWorking);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_TRUE(request.starts_with("POST /cli/keep-awake HTTP/1.")) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << request;
    EXPECT_TRUE(request.ends_with("\r\n\r\n{\"mode\":\"always\"}")) << request;
}

TEST(NuvikCLIClient, TurnsRefusalsAndOtherStatusesIntoFailures) {
    Fixture f;
    Script script;
    ScriptedUnixServer server(f.socket(), script.handler());
    const std::string catalog = R"({"message":"/src/app is not a folder or worktree in this host's catalog."})";
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    const std::vector<Case> cases{
        {422, catalog, "/src/app is not a folder or worktree in this host's catalog."},
        {422, R"({"error":"no"})", "nuvik-host answered 422."},
        {422, "not json", "nuvik-host answered 422."},
        {404, R"({"message":"ignored"})", "nuvik-host answered 404."},
        {500, "", "nuvik-host answered 500."},
        {201, "\"always\"", "nuvik-host answered 201."},
    };
    for (const auto& c : cases) {
        // The same answer to a POST and, chunked, to the event stream.
        for (bool stream : {false, true}) {
            script.set(stream ? chunkedReply(c.status, {c.body}) : ScriptedUnixServer::reply(c.status, c.body));
            std::expected<void, NuvikCLI::ClientError> result;
            if (stream) {
                std::vector<std::string> lines;
                result = f.client().streamEvents(std::nullopt, true, never,
                                                 [&](const std::string& line) { lines.push_back(line); });
                EXPECT_TRUE(lines.empty());
            } else {
                auto posted = f.client().post<KeepAwakeMode>("/cli/keep-awake", KeepAwakeCommandRequest{});
                if (!posted) result = std::unexpected(posted.error());
            }
            ASSERT_FALSE(result) << c.status << " " << c.body;
            const auto* failure = std::get_if<LocalCommand::Failure>(&result.error());
            ASSERT_TRUE(failure) << NuvikCLI::message(result.error());
            EXPECT_EQ(failure->message, c.message) << (stream ? "stream" : "post");
        }
    }

    // A 200 whose body is not the expected record is a decoding error.
    script.set(ScriptedUnixServer::reply(200, "\"sometimes\""));
    auto posted = f.client().post<KeepAwakeMode>("/cli/keep-awake", KeepAwakeCommandRequest{});
    ASSERT_FALSE(posted);
    EXPECT_TRUE(std::holds_alternative<DecodingError>(posted.error()));
}

TEST(NuvikCLIClient, StreamsEventLinesWithTheRequestedQuery) {
    Fixture f;
    Script script;
    script.set(chunkedReply(200, {"{\"seq\":1}\n{\"se", "q\":2}\n", "{\"seq\":3}\n"}));
    ScriptedUnixServer server(f.socket(), script.handler());
    struct Case {
        std::optional<std::uint64_t> limit;
        bool snapshot;
        std::string target;
        std::vector<std::string> lines;
    };
    const std::vector<std::string> all{"{\"seq\":1}", "{\"seq\":2}", "{\"seq\":3}"};
    const std::vector<Case> cases{
        {5, true, "/cli/events?limit=5", all},
        {std::nullopt, false, "/cli/events?snapshot=0", all},
        {2, false, "/cli/events?limit=2&snapshot=0", {all[0], all[1]}},
        {std::nullopt, true, "/cli/events", all},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        std::vector<std::string> lines;
        auto streamed =
            f.client().streamEvents(c.limit, c.snapshot, never, [&](const std::string& line) { lines.push_back(line); });
        ASSERT_TRUE(streamed) << NuvikCLI::message(streamed.error());
        EXPECT_EQ(lines, c.lines) << c.target;
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), i + 1);
        EXPECT_EQ(requests.back(), "GET " + c.target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    }
}

TEST(NuvikCLIClient, AStopBeforeTheReplyEndsTheStreamQuietly) {
    Fixture f;
    std::atomic<bool> received{false};
    ScriptedUnixServer server(f.socket(), [&](int connection, const std::string&) {
        received = true;
        ScriptedUnixServer::waitForClose(connection);  // never answers
    });
    std::vector<std::string> lines;
    auto streamed = f.client().streamEvents(std::nullopt, true, [&] { return received.load(); },
                                            [&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(streamed);
    EXPECT_TRUE(lines.empty());
}

void expectUnavailable(const NuvikCLI::Client& client) {
    auto posted = client.post<KeepAwakeMode>("/cli/keep-awake", KeepAwakeCommandRequest{});
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error(), NuvikCLI::ClientError{Failure::unavailable});
    auto streamed = client.streamEvents(std::nullopt, true, never, [](const std::string&) { FAIL(); });
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), NuvikCLI::ClientError{Failure::unavailable});
}

TEST(NuvikCLIClient, IsUnavailableWhenNothingListens) {
    Fixture f;
    expectUnavailable(f.client());  // no socket file
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);  // a socket file nobody listens on
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, f.socket().c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    expectUnavailable(f.client());
    expectUnavailable(NuvikCLI::Client("/tmp/" + std::string(120, 'x'), 1));  // too long to connect
}

TEST(NuvikCLIClient, RefusesAListenerThatRunsAnotherProgram) {
    Fixture f;
    const auto path = f.socket();
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The listening socket survives the exec; its owner is then /bin/sleep.
        int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0)
            ::_exit(1);
        char sleep[] = "sleep", seconds[] = "30";
        char* arguments[] = {sleep, seconds, nullptr};
        ::execv("/bin/sleep", arguments);
        ::_exit(1);
    }
    ::close(ready[1]);
    char byte;
    while (::read(ready[0], &byte, 1) > 0) {}  // closed by the exec
    ::close(ready[0]);
    ASSERT_EQ(::waitpid(child, nullptr, WNOHANG), 0);
    ASSERT_TRUE(std::filesystem::exists(path));

    expectUnavailable(f.client());

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace nuvik::host
