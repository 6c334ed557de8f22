#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "Hooks/HookForwarder.hpp"
#include "Hooks/HookSocket.hpp"
#include "Sockets/SocketTestSupport.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using testing::ForeignListener;
using testing::SocketListener;
using testing::TemporaryDirectory;

using Args = std::vector<std::string>;

TEST(HookForwarderTests, RequestIsBuiltOnlyForInvocationsOfOurOwn) {
    struct Case {
        const char* name;
        std::string agent;
        Args arguments;
        std::optional<std::string> path;
        int timeout = 0;
    };
    const Case cases[] = {
        {"claude event", "claude", {"PreToolUse", "--socket", "/s"}, "/hooks/claude/event", 4},
        {"claude permission", "claude", {"PermissionRequest", "--socket", "/s"}, "/hooks/claude/permission-request", 125},
        {"claude prompt", "claude", {"UserPromptSubmit", "--socket", "/s"}, "/hooks/claude/event", 4},
        {"codex permission", "codex", {"PermissionRequest", "--socket", "/s"}, "/hooks/codex/permission-request", 125},
        {"codex extra event", "codex", {"SubagentStart", "--socket", "/s"}, "/hooks/codex/event", 4},
        {"codex compact", "codex", {"PostCompact", "--socket", "/s"}, "/hooks/codex/event", 4},
        {"claude lacks codex events", "claude", {"SubagentStart", "--socket", "/s"}, std::nullopt},
        {"codex lacks claude events", "codex", {"Notification", "--socket", "/s"}, std::nullopt},
        {"other agent", "gemini", {"PreToolUse", "--socket", "/s"}, std::nullopt},
        {"relative socket", "claude", {"Stop", "--socket", "hook.sock"}, std::nullopt},
        {"empty socket", "claude", {"Stop", "--socket", ""}, std::nullopt},
        {"fourth argument", "claude", {"Stop", "--socket", "/s", "extra"}, std::nullopt},
        {"port instead of socket", "codex", {"Stop", "--port", "8080"}, std::nullopt},
        {"no socket", "claude", {"Stop"}, std::nullopt},
        {"no event", "claude", {}, std::nullopt},
        {"event case matters", "claude", {"stop", "--socket", "/s"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto request = HookForwarder::request(c.agent, c.arguments, "{}", {});
        ASSERT_EQ(request.has_value(), c.path.has_value()) << c.name;
        if (!request) continue;
        EXPECT_EQ(request->path, *c.path) << c.name;
        EXPECT_EQ(request->timeout, c.timeout) << c.name;
        EXPECT_EQ(request->socket, "/s") << c.name;
        EXPECT_EQ(request->body, "{}") << c.name;
        EXPECT_EQ(request->headers.at("Content-Type"), "application/json") << c.name;
        EXPECT_EQ(request->headers.at("X-Nuvik-Hook-Event"), c.arguments[0]) << c.name;
    }
    const Args stop{"Stop", "--socket", "/s"};
    EXPECT_TRUE(HookForwarder::request("claude", stop, std::string(HookForwarder::maximumInputBytes, 'x'), {}));
    EXPECT_FALSE(HookForwarder::request("claude", stop, std::string(HookForwarder::maximumInputBytes + 1, 'x'), {}));
}

TEST(HookForwarderTests, PaneHeadersComeFromCleanVariablesOnly) {
    struct Case {
        const char* name;
        Environment environment;
        std::map<std::string, std::string> panes;
    };
    const Case cases[] = {
        {"tmux pane", {{"TMUX_PANE", "%3"}}, {{"X-Nuvik-Tmux-Pane", "%3"}}},
        {"all three",
         {{"TMUX_PANE", "%1"}, {"ZMX_SESSION", "work"}, {"REVOV_PANE_ID", "p-7"}},
         {{"X-Nuvik-Tmux-Pane", "%1"}, {"X-Nuvik-Zmx-Session", "work"}, {"X-Nuvik-Revov-Pane", "p-7"}}},
        {"zmx of 256 bytes", {{"ZMX_SESSION", std::string(256, 'z')}}, {{"X-Nuvik-Zmx-Session", std::string(256, 'z')}}},
        {"zmx of 257 bytes", {{"ZMX_SESSION", std::string(257, 'z')}, {"TMUX_PANE", "%2"}}, {{"X-Nuvik-Tmux-Pane", "%2"}}},
        {"tab", {{"ZMX_SESSION", "a\tb"}, {"TMUX_PANE", "%2"}}, {{"X-Nuvik-Tmux-Pane", "%2"}}},
        {"format character", {{"REVOV_PANE_ID", "p\u200e1"}}, {}},
        {"empty", {{"TMUX_PANE", ""}}, {}},
        {"unrelated", {{"TMUX", "/tmp/tmux-0/default"}}, {}},
    };
    for (const auto& c : cases) {
        auto request = HookForwarder::request("codex", {"Stop", "--socket", "/s"}, "", c.environment);
        ASSERT_TRUE(request) << c.name;
        auto panes = request->headers;
        panes.erase("Content-Type");
        panes.erase("X-Nuvik-Hook-Event");
        EXPECT_EQ(panes, c.panes) << c.name;
    }
}

// A host stand-in: records each request and answers with a fixed reply.
struct Host {
    std::mutex mutex;
    std::vector<std::string> received;
    std::string reply;

    SocketListener::Handler handler() {
        return [this](int fd) {
            std::string request = testing::readUntilClosed(fd);
            std::string answer;
            {
                std::lock_guard lock(mutex);
                received.push_back(request);
                answer = reply;
            }
            testing::writeAll(fd, answer);
        };
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex);
        return received;
    }
};

std::string ok(const std::string& body, int status = 200) {
    return "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

class HookCommandTests : public ::testing::Test {
protected:
    TemporaryDirectory directory;
    fs::path socket = fs::path(directory.path()) / "hook.sock";
    Host host;
    std::map<std::string, std::string> environment{{"HOME", directory.path()}, {"PATH", "/usr/bin:/bin"}};

    testing::HostRun hook(const Args& words, const std::string& input = "{\"session_id\":\"s\"}") {
        Args arguments{"hook"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return testing::runHostWithInput(arguments, environment, input);
    }
};

TEST_F(HookCommandTests, AnEventIsForwardedAndItsReplyNeverPrinted) {
    host.reply = ok("{\"decision\":\"allow\"}");
    environment["TMUX_PANE"] = "%3";
    environment["ZMX_SESSION"] = std::string(257, 'z');
    testing::HostRun run;
    {
        ForeignListener listener(socket, NUVIK_HOST_EXE, host.handler());
        run = hook({"claude", "PreToolUse", "--socket", socket.string()}, "{\"tool_name\":\"Bash\"}");
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto request = testing::parseRequest(requests[0]);
    EXPECT_EQ(request.requestLine, "POST /hooks/claude/event HTTP/1.0");
    EXPECT_EQ(request.headers["X-Nuvik-Hook-Event"], "PreToolUse");
    EXPECT_EQ(request.headers["Content-Type"], "application/json");
    EXPECT_EQ(request.headers["X-Nuvik-Tmux-Pane"], "%3");
    EXPECT_FALSE(request.headers.contains("X-Nuvik-Zmx-Session"));
    EXPECT_EQ(request.body, "{\"tool_name\":\"Bash\"}");
}

TEST_F(HookCommandTests, APermissionDecisionIsPrintedOnlyWhenItIsAJsonObject) {
    struct Case {
        const char* name;
        std::string reply;
        std::string printed;
    };
    const std::string decision = "{\"hookSpecificOutput\":{\"decision\":{\"behavior\":\"allow\"}}}";
    const Case cases[] = {
        {"object", ok(decision), decision},
        {"empty body", ok(""), ""},
        {"array", ok("[1,2]"), ""},
        {"not JSON", ok("{nope"), ""},
        {"other status", ok(decision, 500), ""},
        {"malformed reply", "HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\n" + decision, ""},
    };
    for (const auto& c : cases) {
        host.reply = c.reply;
        testing::HostRun run;
        {
            ForeignListener listener(socket, NUVIK_HOST_EXE, host.handler());
            run = hook({"codex", "PermissionRequest", "--socket", socket.string()});
        }
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.out, c.printed) << c.name;
        fs::remove(socket);
    }
    auto requests = host.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(testing::parseRequest(requests[0]).requestLine, "POST /hooks/codex/permission-request HTTP/1.0");
}

TEST_F(HookCommandTests, InvocationsThatAreNotForwarded) {
    host.reply = ok("{}");
    ForeignListener listener(socket, NUVIK_HOST_EXE, host.handler());
    const Args cases[] = {
        {"claude", "SubagentStart", "--socket", socket.string()},
        {"claude", "Stop", "--socket", "hook.sock"},
        {"claude", "Stop", "--socket", socket.string(), "extra"},
        {"claude", "Stop", "--sock", socket.string()},
        {"claude"},
        {"codex", "PermissionRequest", "--port", "4000"},
    };
    for (const auto& words : cases) {
        auto run = hook(words);
        EXPECT_EQ(run.status, 0) << words.size();
        EXPECT_EQ(run.out, "");
    }
    // Input over the limit is not sent.
    auto large = hook({"claude", "Stop", "--socket", socket.string()}, std::string(HookForwarder::maximumInputBytes + 1, ' '));
    EXPECT_EQ(large.status, 0);
    EXPECT_EQ(listener.accepted(), 0);

    // The largest input is.
    const std::string input(HookForwarder::maximumInputBytes, ' ');
    EXPECT_EQ(hook({"claude", "Stop", "--socket", socket.string()}, input).status, 0);
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(testing::parseRequest(host.requests()[0]).body, input);
}

TEST_F(HookCommandTests, ClaudePromptSubmitWithoutProgramStatusEndsWithoutReadingInput) {
    ForeignListener listener(socket, NUVIK_HOST_EXE, host.handler());
    // Input that never ends: the command must not wait for it.
    Args arguments{"hook", "claude", "UserPromptSubmit", "--socket", socket.string()};
    auto run = testing::runHostWithInput(arguments, environment, "{", false, std::chrono::seconds(10));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(listener.accepted(), 0);

    // With program status on it reports to the terminal only; the host hears nothing.
    environment["NUVIK_HOOK_PROGRAM_STATUS"] = "1";
    run = hook({"claude", "UserPromptSubmit", "--socket", socket.string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(listener.accepted(), 0);

    // Codex's prompt event is an ordinary event.
    environment.erase("NUVIK_HOOK_PROGRAM_STATUS");
    EXPECT_EQ(hook({"codex", "UserPromptSubmit", "--socket", socket.string()}).status, 0);
    EXPECT_EQ(listener.accepted(), 1);
}

TEST_F(HookCommandTests, AHostOfAnotherExecutableGetsNothing) {
    host.reply = ok("{\"decision\":\"allow\"}");
    // A copy of the program elsewhere: same user, same bytes, another file.
    fs::path copy = fs::path(directory.path()) / "bin" / "nuvik-host";
    fs::create_directories(copy.parent_path());
    fs::copy_file(NUVIK_HOST_EXE, copy);
    fs::permissions(copy, fs::perms::owner_all);
    testing::HostRun run;
    {
        ForeignListener listener(socket, copy, host.handler());
        run = hook({"codex", "PermissionRequest", "--socket", socket.string()});
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(host.requests()[0], "");  // connected, then left without a byte
}

TEST_F(HookCommandTests, AListenerOfAnotherProgramGetsNothing) {
    // The test program listens itself: nuvik-host must not talk to it.
    Host plain;
    plain.reply = ok("{\"decision\":\"allow\"}");
    testing::HostRun run;
    {
        SocketListener listener(socket, plain.handler());
        run = hook({"codex", "PermissionRequest", "--socket", socket.string()});
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(plain.requests().size(), 1u);
    EXPECT_EQ(plain.requests()[0], "");
}

TEST_F(HookCommandTests, NoHostMeansNothingPrinted) {
    auto run = hook({"codex", "PermissionRequest", "--socket", socket.string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace nuvik::host
