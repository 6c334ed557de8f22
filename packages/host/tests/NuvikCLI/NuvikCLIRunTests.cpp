#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "NuvikCLI/NuvikCLIParser.hpp"
#include "NuvikCLI/NuvikCLIRun.hpp"
#include "support/ChildProcess.hpp"
#include "support/ScriptedUnixServer.hpp"

namespace nuvik::host::NuvikCLI {
namespace {
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ScriptedUnixServer;
using testing::TemporaryDirectory;

// A host stand-in on a Unix socket; this test program is both ends, so the
// client's same-executable check passes.
struct ScriptedHost {
    TemporaryDirectory folder;
    std::string reply;
    ScriptedUnixServer server{socket(), [this](int connection, const std::string&) {
                                  ScriptedUnixServer::send(connection, reply);
                              }};
    std::filesystem::path socket() const { return std::filesystem::path(folder.path()) / "hook.sock"; }
    Client client() const { return Client(socket(), 5); }

    std::vector<std::string> run(const Command& command, std::expected<int, ExecuteError>* status = nullptr) {
        std::vector<std::string> lines;
        auto result = execute(command, client(), [&](const std::string& line) { lines.push_back(line); });
        if (status) *status = result;
        else EXPECT_TRUE(result);
        return lines;
    }
};

std::string failureOf(const std::expected<int, ExecuteError>& status) {
    if (status) return "(status " + std::to_string(*status) + ")";
    if (const auto* failure = std::get_if<LocalCommand::Failure>(&status.error())) return failure->message;
    return "(no answer)";
}

TEST(NuvikCLIRun, ListsSessionsAsATableWithOneLineTitles) {
    ScriptedHost host;
    const std::string longTitle(130, 'x');
    host.reply = ScriptedUnixServer::reply(
        200, R"([{"id":"tmux:s:%1","title":"\u001b[31mfix\u001b[0m the\nbuild\r\n\u0007now","agent":"claude",)"
             R"("state":"needs-you:permission","source":"tmux","cwd":"/r"},)"
             R"({"id":"rezoze:a","title":")" + longTitle + R"(","agent":"codex","state":"idle","source":"rezoze"}])");
    const auto lines = host.run(ListCommand{false});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "SESSION\tSTATE\tAGENT\tTITLE\tFOLDER\n"
                        "tmux:s:%1\tneeds-you:permission\tclaude\tfix the build now\t/r\n"
                        "rezoze:a\tidle\tcodex\t" + std::string(120, 'x') + "\t-");

    host.reply = ScriptedUnixServer::reply(200, "[]");
    EXPECT_EQ(host.run(ListCommand{false}), std::vector<std::string>{"SESSION\tSTATE\tAGENT\tTITLE\tFOLDER"});
    EXPECT_EQ(host.run(ListCommand{true}), std::vector<std::string>{"[]"});

    // Keys a row does not know are not passed through; known ones come sorted.
    host.reply = ScriptedUnixServer::reply(
        200, R"([{"source":"tmux","state":"idle","agent":"shell","title":"t","id":"a","secret":"x"}])");
    EXPECT_EQ(host.run(ListCommand{true}),
              std::vector<std::string>{R"([{"agent":"shell","id":"a","source":"tmux","state":"idle","title":"t"}])"});
}

TEST(NuvikCLIRun, TargetsAndStartsPrintWhatTheHostAnswered) {
    ScriptedHost host;
    host.reply = ScriptedUnixServer::reply(
        200, R"({"repoId":"/r","targets":[{"id":"tmux:default","sourceId":"tmux","title":"tmux\ndefault"}]})");
    EXPECT_EQ(host.run(TargetsCommand{"/r"}),
              (std::vector<std::string>{"TARGET\tSOURCE\tTITLE", "tmux:default\ttmux\ttmux default"}));

    LocalCommand::CLIStartRequest request;
    request.requestId = "cli-1";
    request.path = "/r";
    host.reply = ScriptedUnixServer::reply(200, R"({"requestId":"cli-1"})");
    EXPECT_EQ(host.run(StartCommand{request}), std::vector<std::string>{"Started a new session in /r"});
    host.reply = ScriptedUnixServer::reply(200, R"({"requestId":"cli-1","sessionId":"tmux:s:%9","cwd":"/r/wt"})");
    EXPECT_EQ(host.run(StartCommand{request}), std::vector<std::string>{"Started tmux:s:%9 in /r/wt"});

    std::expected<int, ExecuteError> status;
    host.reply = ScriptedUnixServer::reply(
        200, R"({"requestId":"cli-1","error":{"code":"refused","message":"That terminal is busy."}})");
    EXPECT_TRUE(host.run(StartCommand{request}, &status).empty());
    EXPECT_EQ(failureOf(status), "That terminal is busy.");

    host.reply = ScriptedUnixServer::reply(422, R"({"message":"/x is not a folder or worktree in this host's catalog."})");
    host.run(TargetsCommand{"/x"}, &status);
    EXPECT_EQ(failureOf(status), "/x is not a folder or worktree in this host's catalog.");
    host.reply = ScriptedUnixServer::reply(200, "not json");
    host.run(ListCommand{false}, &status);
    EXPECT_EQ(failureOf(status), "(no answer)");
}

TEST(NuvikCLIRun, AttachRefusesUnknownAndUnattachableSessions) {
    ScriptedHost host;
    host.reply = ScriptedUnixServer::reply(
        200, R"([{"id":"zmx:a","title":"","agent":"claude","state":"idle","source":"zmx","attach":[]},)"
             R"({"id":"tmux:s:%2","title":"","agent":"claude","state":"idle","source":"tmux",)"
             R"("attach":["/nonexistent/tmux","-S","/tmp/x"]}])");
    EXPECT_EQ(failureOf(runAttach("nope", host.client())), "No session nope. Run nuvik ls to see them.");
    EXPECT_EQ(failureOf(runAttach("zmx:a", host.client())),
              "A zmx session cannot be attached from here. Open it in zmx.");
    // The program does not exist: the process stays and says so.
    EXPECT_EQ(failureOf(runAttach("tmux:s:%2", host.client())), "(status 1)");
}

TEST(NuvikCLIRun, EventLinesShowSequenceKindSessionAndState) {
    EXPECT_EQ(formatEventLine(R"({"seq":7,"type":"state_changed","timestamp":"2026-12-17T10:00:00Z",)"
                              R"("sessionId":"tmux:s:%1","previousState":"idle","state":"working"})"),
              "7\tstate_changed\ttmux:s:%1\tworking");
    EXPECT_EQ(formatEventLine(R"({"seq":8,"type":"session_removed","timestamp":"2026-12-17T10:00:00Z",)"
                              R"("sessionId":"tmux:s:%1"})"),
              "8\tsession_removed\ttmux:s:%1\t-");
    EXPECT_EQ(formatEventLine("{not an event"), "{not an event");
}

// The built executable under its `nuvik` name against a real `nuvik-host serve`.
class NuvikAgainstServe : public ::testing::Test {
protected:
    void SetUp() override {
        environment_ = {{"HOME", home_.path()},
                        {"NUVIK_DATA_DIR", home_.path() + "/data"},
                        {"PATH", "/usr/bin:/bin"},
                        {"TMUX_TMPDIR", home_.path()},
                        {"LANG", "C.UTF-8"}};
    }
    void TearDown() override {
        if (host_) {
            host_->signal(SIGTERM);
            host_->wait(10s);
        }
        tmux({"kill-server"});
    }
    std::string nuvik() const { return (std::filesystem::path(NUVIK_HOST_EXE).parent_path() / "nuvik").string(); }
    testing::Finished run(const std::vector<std::string>& arguments) {
        auto finished = ChildProcess(nuvik(), "nuvik", arguments, environment_).wait(30s);
        if (!finished) throw std::runtime_error("nuvik did not finish");
        return *finished;
    }
    std::optional<testing::Finished> tmux(std::vector<std::string> arguments) {
        if (!std::filesystem::exists("/usr/bin/tmux")) return std::nullopt;
        arguments.insert(arguments.begin(), {"-f", "/dev/null"});
        auto env = environment_;
        env["SHELL"] = "/bin/sh";
        env["TERM"] = "xterm";
        return ChildProcess("/usr/bin/tmux", "tmux", arguments, env).wait(10s);
    }
    void serve() {
        host_.emplace(NUVIK_HOST_EXE, "nuvik-host", std::vector<std::string>{"serve", "--port", "0"}, environment_);
        ASSERT_TRUE(host_->waitForError("listening on http://127.0.0.1:", 20s)) << host_->errorSoFar();
    }

    TemporaryDirectory home_;
    std::map<std::string, std::string> environment_;
    std::optional<ChildProcess> host_;
};

TEST_F(NuvikAgainstServe, UsageAndNoHost) {
    auto bare = run({});
    EXPECT_EQ(bare.status, 64);
    EXPECT_EQ(bare.out, usage + "\n");
    auto help = run({"ls", "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, usage + "\n");
    auto unknown = run({"foo"});
    EXPECT_EQ(unknown.status, 64);
    EXPECT_EQ(unknown.err, "nuvik: unknown command foo\n\n" + usage + "\n");
    auto list = run({"ls"});
    EXPECT_EQ(list.status, 69);
    EXPECT_EQ(list.err, "nuvik: nuvik-host does not answer on this Mac. Start it, then try again.\n");
    // The tunnel needs no host.
    auto tunnel = run({"ssh-tunnel", "me@box", "--print"});
    EXPECT_EQ(tunnel.status, 0) << tunnel.err;
    EXPECT_TRUE(tunnel.out.starts_with("ssh ")) << tunnel.out;
}

TEST_F(NuvikAgainstServe, ListsFollowsAndAttachesTheHostsSessions) {
    const bool withTmux = tmux({"new-session", "-d", "-s", "work", "-x", "80", "-y", "24", "exec sleep 1000"}).has_value();
    serve();

    // Another data directory has no host behind it.
    auto elsewhere = environment_;
    elsewhere["NUVIK_DATA_DIR"] = home_.path() + "/other";
    auto lost = ChildProcess(nuvik(), "nuvik", {"ls"}, elsewhere).wait(30s);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->status, 69);

    std::string paneRow;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto list = run({"ls"});
        ASSERT_EQ(list.status, 0) << list.err;
        ASSERT_TRUE(list.out.starts_with("SESSION\tSTATE\tAGENT\tTITLE\tFOLDER\n")) << list.out;
        const auto at = list.out.find("\ntmux:");
        if (!withTmux || at != std::string::npos) {
            if (withTmux) paneRow = list.out.substr(at + 1, list.out.find('\t', at) - at - 1);
            break;
        }
        std::this_thread::sleep_for(200ms);
    }

    auto once = run({"events", "--json", "--once"});
    EXPECT_EQ(once.status, 0) << once.err;
    if (withTmux) {
        EXPECT_EQ(std::count(once.out.begin(), once.out.end(), '\n'), 1) << once.out;
        EXPECT_NE(once.out.find("\"type\":\"session_added\""), std::string::npos) << once.out;
    }

    auto missing = run({"attach", "nope"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "nuvik: No session nope. Run nuvik ls to see them.\n");

    auto targets = run({"targets", "/nowhere"});
    EXPECT_EQ(targets.status, 1);
    EXPECT_EQ(targets.err, "nuvik: /nowhere is not a folder or worktree in this host's catalog.\n");

    if (withTmux) {
        ASSERT_FALSE(paneRow.empty()) << "the tmux pane never showed up";
        // nuvik becomes tmux: without a terminal tmux itself refuses to attach.
        auto attached = run({"attach", paneRow});
        EXPECT_NE(attached.status, 0);
        EXPECT_EQ(attached.err.find("nuvik:"), std::string::npos) << attached.err;
        EXPECT_NE(attached.err.find("terminal"), std::string::npos) << attached.err;
    }

    // An interrupt ends a stream quietly.
    ChildProcess events(nuvik(), "nuvik", {"events"}, environment_);
    std::this_thread::sleep_for(1s);
    events.signal(SIGINT);
    auto ended = events.wait(10s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 0) << ended->err;
    if (withTmux) {
        EXPECT_NE(ended->out.find("\tsession_added\t" + paneRow + "\t"), std::string::npos) << ended->out;
    }
}

}  // namespace
}  // namespace nuvik::host::NuvikCLI
