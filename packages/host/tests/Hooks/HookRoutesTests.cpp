// The agent routes over the real hook socket: a HostServer on a temporary
// data folder, a real registry and broker, requests from real clients.
#include <future>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Connection/LiveClients.hpp"
#include "Hooks/HookRoutes.hpp"
#include "KeepAwake/KeepAwakeFakes.hpp"
#include "Permissions/PermissionBroker.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Transcripts/ActivityLine.hpp"
#include "Server/ServingHost.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {

using namespace std::chrono_literals;
using testing::EventLog;
using testing::eventually;
using testing::IoPool;
using testing::ManualClock;
using testing::ServingHost;

const Date frozen = Date(std::chrono::seconds(1'800'000'000));

// Writes one request as given and reads the whole reply until the server closes.
std::string exchange(const std::string& socketPath, const std::string& request) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::size_t sent = 0;
        while (sent < request.size()) {
            auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        char buffer[8192];
        for (;;) {
            auto n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return reply;
}

std::string rawPost(const std::string& path, const std::string& body, const std::string& extraHeaders = "") {
    return "POST " + path + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

std::string permissionBody(const std::string& session = "s1", const std::string& tool = "Bash") {
    return R"({"session_id":")" + session + R"(","cwd":"/work/app","tool_name":")" + tool +
           R"(","tool_input":{"command":"make test"},"hook_event_name":"PermissionRequest"})";
}

std::string eventBody(const std::string& event, const std::string& extra = "", const std::string& session = "s1") {
    return R"({"session_id":")" + session + R"(","cwd":"/work/app","hook_event_name":")" + event + "\"" +
           (extra.empty() ? "" : "," + extra) + "}";
}

const std::string emptyReplyHead = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";

class HookRoutesTest : public ::testing::Test {
protected:
    void start(std::chrono::seconds hold = 120s, bool holdWhenUnreachable = false) {
        broker = PermissionBroker::make(services.executor(), hold, clock);
        SessionRegistry::Options options;
        options.broker = broker;
        options.startSeq = 1000;
        options.now = [] { return frozen; };
        registry = SessionRegistry::make(services.executor(), std::move(options));
        HookRoutes::Services hooks;
        hooks.registry = registry;
        hooks.broker = broker;
        hooks.liveClients = liveClients;
        hooks.holdWhenUnreachable = holdWhenUnreachable;
        hooks.now = [] { return frozen; };
        hooks.clock = clock;
        hooks.effects = effects;
        auto routes = std::make_shared<HookRoutes>(std::move(hooks));
        host = std::make_unique<ServingHost>([routes](HostServer& server) { server.addHookRoutes(routes); });
    }
    void TearDown() override {
        if (broker) services.run([b = broker]() { return b->shutdown(); });
        host.reset();
    }

    HookSocket::Reply post(const std::string& path, const std::string& body,
                           const std::map<std::string, std::string>& headers = {}) {
        auto reply = HookSocket::post(host->hookSocket(), path, headers, body, 10);
        EXPECT_TRUE(reply.has_value()) << path;
        return reply.value_or(HookSocket::Reply{});
    }
    std::future<HookSocket::Reply> postLater(const std::string& path, const std::string& body,
                                            std::map<std::string, std::string> headers = {}) {
        return std::async(std::launch::async, [this, path, body, headers] { return post(path, body, headers); });
    }
    std::optional<HookSignal> signal(const std::string& key) {
        return services.run([r = registry, key]() { return r->signal(key); });
    }
    std::vector<HeldPermission> held() {
        return services.run([b = broker]() { return b->held(); });
    }
    bool heldCount(std::size_t n) {
        return eventually([&] { return held().size() == n; });
    }

    IoPool services;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<LiveClients> liveClients = std::make_shared<LiveClients>();
    std::shared_ptr<PermissionBroker> broker;
    std::shared_ptr<SessionRegistry> registry;
    HookRoutes::EventEffects effects;
    std::unique_ptr<ServingHost> host;
};

TEST_F(HookRoutesTest, EventsRecordTheStateTheyImply) {
    start();
    auto reply = post("/hooks/claude/event", eventBody("PreToolUse", R"("tool_name":"Bash","tool_input":{"command":"make"})"),
                      {{"X-Nuvik-Zmx-Session", "zmx-7"}});
    EXPECT_EQ(reply, (HookSocket::Reply{200, ""}));
    auto recorded = signal("s1");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->agent, AgentKind::claude);
    EXPECT_EQ(recorded->state, SessionState::working());
    EXPECT_EQ(recorded->zmxSession, "zmx-7");
    EXPECT_EQ(recorded->cwd, "/work/app");
    EXPECT_EQ(recorded->at, frozen);
    EXPECT_FALSE(recorded->expiredApproval);
    EXPECT_EQ(recorded->activity, HookActivity::set(ActivityLine::tool("Bash", "make")));
    EXPECT_TRUE(services.run([r = registry]() { return r->hookActivity("s1"); }).has_value());

    post("/hooks/codex/event", eventBody("Stop"));
    recorded = signal("s1");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->agent, AgentKind::codex);
    EXPECT_EQ(recorded->state, SessionState::idle());
    EXPECT_TRUE(recorded->atInputPrompt);
    EXPECT_EQ(recorded->zmxSession, std::nullopt);
    EXPECT_EQ(services.run([r = registry]() { return r->hookActivity("s1"); }), std::nullopt);
}

TEST_F(HookRoutesTest, EventsWithoutStateOrWithBadBodiesChangeNothing) {
    start();
    for (const std::string& body :
         {eventBody("Notification"), eventBody("Stop", "", "s1") + "x", std::string("not json"), std::string(),
          eventBody("SomethingNew")}) {
        EXPECT_EQ(exchange(host->hookSocket(), rawPost("/hooks/claude/event", body)), emptyReplyHead) << body;
    }
    // One byte over the limit, valid JSON all the same.
    std::string large = eventBody("Stop", R"("pad":"")");
    large.insert(large.size() - 2, std::string(2'097'153 - large.size(), ' '));
    ASSERT_EQ(large.size(), 2'097'153u);
    EXPECT_EQ(exchange(host->hookSocket(), rawPost("/hooks/claude/event", large)), emptyReplyHead);
    EXPECT_EQ(signal("s1"), std::nullopt);
}

TEST_F(HookRoutesTest, GuardRefusesProxiedBrowserAndForeignPeers) {
    start();
    for (const char* header : {"Origin: http://evil.example\r\n", "X-Forwarded-For: 10.0.0.1\r\n",
                               "forwarded: for=1.2.3.4\r\n", "Tailscale-User-Login: a@b\r\n"}) {
        for (const char* path : {"/hooks/claude/event", "/hooks/codex/permission-request"}) {
            const std::string body = std::string(path).ends_with("event") ? eventBody("Stop") : permissionBody();
            const auto reply = exchange(host->hookSocket(), rawPost(path, body, header));
            EXPECT_TRUE(reply.starts_with("HTTP/1.0 403 Forbidden\r\n")) << header << reply;
        }
    }
    // Another program run by the same user is not this host's hook command.
    {
        auto finished = std::async(std::launch::async, [&] {
            int pipeFds[2];
            if (::pipe(pipeFds) != 0) return std::string();
            pid_t child = ::fork();
            if (child == 0) {
                ::dup2(pipeFds[1], 1);
                ::execl("/usr/bin/curl", "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--unix-socket",
                        host->hookSocket().c_str(), "-X", "POST", "--data", eventBody("Stop").c_str(),
                        "http://localhost/hooks/claude/event", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(pipeFds[1]);
            std::string out;
            char buffer[256];
            for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
            ::close(pipeFds[0]);
            int status = 0;
            ::waitpid(child, &status, 0);
            return out;
        });
        EXPECT_EQ(finished.get(), "403");
    }
    EXPECT_EQ(signal("s1"), std::nullopt);
    EXPECT_TRUE(held().empty());
}

TEST_F(HookRoutesTest, NobodyToAnswerRepliesAtOnceAndMarksTheSession) {
    start();
    EXPECT_EQ(exchange(host->hookSocket(), rawPost("/hooks/claude/permission-request", permissionBody(),
                                                   "X-Nuvik-Zmx-Session: z\r\n")),
              emptyReplyHead);
    auto recorded = signal("s1");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->state, SessionState::needsYou(NeedsYouReason::permission));
    EXPECT_FALSE(recorded->expiredApproval);
    EXPECT_EQ(recorded->zmxSession, "z");
    EXPECT_EQ(recorded->activity, HookActivity::keep());
    EXPECT_TRUE(held().empty());
}

TEST_F(HookRoutesTest, AllowFromAClientReachesTheHookAsItsReply) {
    start();
    liveClients->add();
    auto reply = std::async(std::launch::async, [this] {
        return exchange(host->hookSocket(), rawPost("/hooks/claude/permission-request", permissionBody(),
                                                    "X-Nuvik-Zmx-Session: zmx-1\r\n"));
    });
    ASSERT_TRUE(heldCount(1));
    const auto request = held().front();
    EXPECT_EQ(request.claudeSessionID, "s1");
    EXPECT_EQ(request.zmxSession, "zmx-1");
    EXPECT_EQ(request.cwd, "/work/app");
    EXPECT_EQ(request.request.tool, "Bash");
    EXPECT_TRUE(request.request.id.starts_with("hook-"));
    EXPECT_EQ(request.request.detail, "make test\n\nWorking directory: /work/app");

    auto resolved = services.run([b = broker, id = request.request.id]() {
        return b->resolve(id, PermissionDecisionAllow{}, std::nullopt);
    });
    EXPECT_TRUE(resolved.has_value());
    const std::string body = R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";
    EXPECT_EQ(reply.get(), "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
    auto recorded = signal("s1");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->state, SessionState::working());
    EXPECT_FALSE(recorded->expiredApproval);
    EXPECT_EQ(recorded->zmxSession, "zmx-1");
}

TEST_F(HookRoutesTest, CodexDenyReachesTheHookThroughTheClientSide) {
    start();
    liveClients->add();
    auto reply = postLater("/hooks/codex/permission-request", permissionBody("t1", "ExitPlanMode"));
    ASSERT_TRUE(heldCount(1));
    EXPECT_EQ(held().front().agent, AgentKind::codex);
    services.run([b = broker, id = held().front().request.id]() {
        return b->resolve(id, PermissionDecisionDeny{"no"}, std::nullopt);
    });
    EXPECT_EQ(reply.get(),
              (HookSocket::Reply{200, R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"no"},"hookEventName":"PermissionRequest"}})"}));
}

TEST_F(HookRoutesTest, UnansweredHoldTimesOutAsExpired) {
    start(120s, true);
    auto reply = postLater("/hooks/claude/permission-request", permissionBody());
    ASSERT_TRUE(heldCount(1));
    clock->advance(119s);
    EXPECT_EQ(reply.wait_for(100ms), std::future_status::timeout);
    clock->advance(1s);
    EXPECT_EQ(reply.get(), (HookSocket::Reply{200, ""}));
    auto recorded = signal("s1");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->state, SessionState::needsYou(NeedsYouReason::permission));
    EXPECT_TRUE(recorded->expiredApproval);
    EXPECT_TRUE(held().empty());
}

TEST_F(HookRoutesTest, HoldNeverOutlastsTheHookCommandsWait) {
    start(300s, true);
    auto reply = postLater("/hooks/claude/permission-request", permissionBody());
    ASSERT_TRUE(heldCount(1));
    clock->advance(HookRoutes::longestHold);
    EXPECT_EQ(reply.get(), (HookSocket::Reply{200, ""}));
    EXPECT_TRUE(heldCount(0));
    auto recorded = signal("s1");
    ASSERT_TRUE(recorded);
    EXPECT_TRUE(recorded->expiredApproval);
}

TEST_F(HookRoutesTest, LaterEventsClearTheHoldsTheyMakeObsolete) {
    start(120s, true);
    auto first = postLater("/hooks/claude/permission-request", permissionBody());
    ASSERT_TRUE(heldCount(1));
    auto second = postLater("/hooks/claude/permission-request", permissionBody());
    ASSERT_TRUE(heldCount(2));
    auto other = postLater("/hooks/claude/permission-request", permissionBody("s2"));
    ASSERT_TRUE(heldCount(3));
    const std::string newest = held()[1].request.id;

    // A PostToolUse of the tool ends only the oldest of that session's holds.
    post("/hooks/claude/event", eventBody("PostToolUse", R"("tool_name":"Bash")"));
    EXPECT_EQ(first.get(), (HookSocket::Reply{200, ""}));
    ASSERT_TRUE(heldCount(2));
    EXPECT_EQ(held()[0].request.id, newest);

    // The same event from the other agent leaves Claude's holds alone.
    post("/hooks/codex/event", eventBody("Stop"));
    EXPECT_EQ(held().size(), 2u);
    // A Stop ends all of the session's holds, and records its own state.
    post("/hooks/claude/event", eventBody("Stop"));
    EXPECT_EQ(second.get(), (HookSocket::Reply{200, ""}));
    ASSERT_TRUE(heldCount(1));
    EXPECT_EQ(held()[0].claudeSessionID, "s2");
    EXPECT_EQ(signal("s1")->state, SessionState::idle());
    EXPECT_FALSE(signal("s1")->expiredApproval);

    services.run([b = broker]() { return b->shutdown(); });
    EXPECT_EQ(other.get(), (HookSocket::Reply{200, ""}));
    // Ended by shutdown: nothing recorded for that session.
    EXPECT_EQ(signal("s2"), std::nullopt);
    // And nothing is held after it.
    EXPECT_EQ(post("/hooks/claude/permission-request", permissionBody("s3")), (HookSocket::Reply{200, ""}));
    EXPECT_TRUE(held().empty());
}

TEST_F(HookRoutesTest, BadPermissionBodiesGetTheEmptyReplyAndHoldNothing) {
    start(120s, true);
    const std::string preToolUse =
        R"({"session_id":"s1","tool_name":"Bash","tool_input":{},"hook_event_name":"PreToolUse"})";
    for (const std::string& body : {preToolUse, std::string("{}"), std::string("[")})
        EXPECT_EQ(exchange(host->hookSocket(), rawPost("/hooks/claude/permission-request", body)), emptyReplyHead)
            << body;
    EXPECT_TRUE(held().empty());
    EXPECT_EQ(signal("s1"), std::nullopt);
}

TEST_F(HookRoutesTest, EventEffectsFollowTheEventsOrder) {
    auto log = std::make_shared<EventLog>();
    effects.streamReply = [log](MessageDisplayBatch batch, std::string session, Date) -> boost::asio::awaitable<void> {
        log->add("stream " + session + " " + batch.messageID + " " + batch.delta);
        co_return;
    };
    effects.clearStreaming = [log](std::string session) -> boost::asio::awaitable<void> {
        log->add("clear " + session);
        co_return;
    };
    effects.recordClaudeStartModel = [log](std::optional<std::string> model,
                                           std::string session) -> boost::asio::awaitable<void> {
        log->add("model " + session + " " + model.value_or("-"));
        co_return;
    };
    start();
    post("/hooks/claude/event", eventBody("MessageDisplay", R"("message_id":"m","delta":"Hel")"));
    post("/hooks/claude/event", eventBody("SessionStart", R"("model":"opus")"));
    post("/hooks/codex/event", eventBody("SessionStart", R"("model":"o3")", "t1"));
    post("/hooks/claude/event", eventBody("SessionStart", R"("model":"opus","agent_id":"a")", "s2"));
    post("/hooks/claude/event", eventBody("SessionEnd", "", "s3"));
    post("/hooks/claude/event", eventBody("Stop"));
    EXPECT_EQ(log->events(), (std::vector<std::string>{"stream s1 m Hel", "clear s1", "model s1 opus", "clear t1",
                                                       "clear s2", "clear s3", "model s3 -"}));
    EXPECT_EQ(signal("s1")->state, SessionState::idle());
}

}  // namespace
}  // namespace nuvik::host
