#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "Connection/ConnectionRig.hpp"
#include "Connection/HelloedClient.hpp"
#include "Registry/RegistryTestSources.hpp"
#include "nuvik/push/PushActionBinding.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::at;
using testing::ConnectionRig;
using testing::eventually;
using testing::HelloedClient;
using testing::sourceRow;
using testing::writeResult;
using V = std::vector<std::string>;
using Caps = SessionCapabilities;

const WireError stale(WireErrorCode::stalePrompt, "That prompt is no longer open");

PermissionDecision allow() { return PermissionDecisionAllow{}; }
PermissionDecision deny(std::optional<std::string> message = std::nullopt) {
    return PermissionDecisionDeny{std::move(message)};
}

// A tool prompt an agent's hook posted, held by the broker under a fixed id.
struct HeldHook : PermissionHook {
    std::string session;
    std::string requestID;
    HeldHook(std::string session, std::string requestID)
        : session(std::move(session)), requestID(std::move(requestID)) {}
    std::string sessionID() const override { return session; }
    std::optional<std::string> cwd() const override { return std::nullopt; }
    HookApproval approval(AgentKind, const std::optional<std::string>&, Date now) const override {
        PermissionRequest request;
        request.id = requestID;
        request.tool = "Bash";
        request.summary = "Run make";
        request.askedAt = now;
        return HookApproval{request, std::nullopt};
    }
    std::expected<std::string, HookReplyError> responseBody(const PermissionDecision& decision,
                                                            AgentKind) const override {
        return std::string(std::holds_alternative<PermissionDecisionDeny>(decision) ? "denied" : "allowed");
    }
};

PermissionRequest toolPrompt(std::string id) {
    PermissionRequest request;
    request.id = std::move(id);
    request.tool = "Bash";
    request.summary = "Allow?";
    return request;
}

SessionSummary answerableRow(std::string rawID) {
    return sourceRow(std::move(rawID), at(1), SessionState::working(), Caps::sendText | Caps::answerPermission);
}

struct PermissionRig : ConnectionRig {
    PermissionRig() : ConnectionRig({}, true) { pair("dev-1"); }

    std::future<PermissionBroker::Outcome> hold(std::string agentSession, std::string requestID) {
        auto hook = std::make_shared<const HeldHook>(std::move(agentSession), requestID);
        auto holding = asio::co_spawn(pool.executor(),
                                      registryRig.broker->hold(hook, std::nullopt, at(0), AgentKind::claude,
                                                               std::nullopt),
                                      asio::use_future);
        EXPECT_TRUE(eventually([&] { return pool.run([&]() { return registryRig.broker->owns(requestID); }); }));
        return holding;
    }
    std::string pushID(const std::string& sessionId) {
        auto row = registryRig.session(sessionId);
        EXPECT_TRUE(row.has_value());
        auto binding = PushActionBinding::make(*row);
        EXPECT_TRUE(binding.has_value());
        return binding ? binding->answerID().value_or("") : "";
    }
};

TEST(AnswerPermission, TheAuditedByteCountIsTheSizeOfTheDecisionsWords) {
    PermissionRig rig;
    HelloedClient client(rig, "dev-1");
    struct Case {
        PermissionDecision decision;
        std::int64_t bytes;
    };
    const std::vector<Case> cases = {
        {deny("no"), 2},
        {deny(), 0},
        {deny(""), 0},
        {allow(), 0},
        {PermissionDecisionAnswer{"Yes"}, 3},
        {PermissionDecisionCustomAnswer{"héllo"}, 6},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // One unknown session each: the session is told no such session.
        const auto session = "s:gone" + std::to_string(i);
        EXPECT_EQ(client.exchange(clientframe::answerPermission{"a" + std::to_string(i), session, "p1",
                                                                 cases[i].decision}),
                  std::vector<ServerFrame>{writeResult("a" + std::to_string(i),
                                                       WireError(WireErrorCode::unknownSession, "No such session"))});
        const auto lines = rig.auditLines();
        ASSERT_EQ(lines.size(), 2 * (i + 1));
        EXPECT_EQ(lines.back().kind, AuditKind::answerPermission);
        EXPECT_EQ(lines.back().sessionId, session);
        EXPECT_EQ(lines.back().byteCount, cases[i].bytes) << i;
        EXPECT_EQ(lines.back().result, "unknownSession");
    }
}

TEST(AnswerPermission, APromptShownByItsSourceIsAnsweredByTheSource) {
    PermissionRig rig;
    auto row = answerableRow("d");
    row.pendingPermission = toolPrompt("screen-d");
    auto source = rig.registryRig.add("tmux", {row, answerableRow("e")});
    rig.registryRig.refreshAll();
    HelloedClient client(rig, "dev-1");
    const std::string pushed = rig.pushID("tmux:d");
    ASSERT_TRUE(pushed.starts_with("push/"));

    EXPECT_EQ(client.exchange({
                  clientframe::answerPermission{"a1", "tmux:d", "screen-d", allow()},
                  clientframe::answerPermission{"a2", "tmux:d", "screen-x", deny()},
                  clientframe::answerPermission{"a3", "tmux:d", pushed, deny()},
                  clientframe::answerPermission{"a4", "tmux:e", "screen-d", deny()},
                  clientframe::answerPermission{"a5", "tmux:d", "screen-d", deny("not now")},
              }),
              (std::vector<ServerFrame>{
                  writeResult("a1", WireError(WireErrorCode::refused,
                                              "Open the live terminal to inspect the complete request.")),
                  writeResult("a2", stale),
                  writeResult("a3", stale),  // notifications answer only held prompts
                  writeResult("a4", stale),  // not that session's prompt
                  writeResult("a5"),
              }));
    EXPECT_EQ(source->calls(), V{"answer d screen-d"});
}

TEST(AnswerPermission, AHeldPromptIsAnsweredByTheBrokerAlsoFromANotification) {
    const std::string agentSession = "11111111-1111-4111-8111-111111111111";
    PermissionRig rig;
    auto row = answerableRow("a");
    row.agentSessionID = agentSession;
    auto source = rig.registryRig.add("tmux", {row});
    auto holding = rig.hold(agentSession, "hook-a");
    rig.registryRig.refreshAll();
    auto shown = rig.registryRig.session("tmux:a");
    ASSERT_TRUE(shown && shown->pendingPermission);
    ASSERT_EQ(shown->pendingPermission->id, "hook-a");
    const std::string pushed = rig.pushID("tmux:a");
    HelloedClient client(rig, "dev-1");

    // The plain id carries no reviewed digest: the broker refuses an approval.
    EXPECT_EQ(client.exchange({
                  clientframe::answerPermission{"a1", "tmux:a", "hook-a", allow()},
                  clientframe::answerPermission{"a2", "tmux:a", pushed, allow()},
                  clientframe::answerPermission{"a3", "tmux:a", pushed + "x", deny()},
              }),
              (std::vector<ServerFrame>{
                  writeResult("a1", WireError(WireErrorCode::refused, "Load the complete request before approving it.")),
                  writeResult("a2", WireError(WireErrorCode::refused, "Open the complete request in Nuvik.")),
                  writeResult("a3", stale),
              }));
    EXPECT_EQ(holding.wait_for(0s), std::future_status::timeout);

    EXPECT_EQ(client.exchange(clientframe::answerPermission{"a4", "tmux:a", pushed, deny()}),
              std::vector<ServerFrame>{writeResult("a4")});
    ASSERT_EQ(holding.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(holding.get().responseBody(), std::optional<std::string>("denied"));
    EXPECT_TRUE(source->calls().empty());  // never typed into the terminal
}

}  // namespace
}  // namespace nuvik::host
