#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "Registry/BroadcastRecipients.hpp"
#include "Registry/RowFixtures.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {
using testing::row;

struct Recipient {
    std::string terminal;
    bool operator==(const Recipient&) const = default;
};
struct Writer {};

// A terminal source that answers from tables and notes every question.
class FakeBroadcastSource {
public:
    std::map<std::string, Recipient> recipients;
    std::set<std::string> screensAllowing;
    std::set<std::string> writers;

    boost::asio::awaitable<std::optional<Recipient>> broadcastRecipient(std::string rawID) {
        note("recipient " + rawID);
        co_await yield();
        auto found = recipients.find(rawID);
        if (found == recipients.end()) co_return std::nullopt;
        co_return found->second;
    }
    boost::asio::awaitable<bool> screenAllowsBroadcast(std::string rawID) {
        note("screen " + rawID);
        co_await yield();
        co_return screensAllowing.contains(rawID);
    }
    boost::asio::awaitable<std::optional<Writer>> broadcastWriter(std::string rawID, Recipient recipient) {
        note("writer " + rawID + " " + recipient.terminal);
        co_await yield();
        if (!writers.contains(rawID)) co_return std::nullopt;
        co_return Writer{};
    }

    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    static boost::asio::awaitable<void> yield() {
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Evidence alone: the registry never asks such a source.
struct EvidenceOnly {
    boost::asio::awaitable<std::optional<Recipient>> broadcastRecipient(std::string);
    boost::asio::awaitable<bool> screenAllowsBroadcast(std::string);
};
static_assert(TerminalBroadcastSourceLike<FakeBroadcastSource>);
static_assert(!TerminalBroadcastSourceLike<EvidenceOnly>);

SessionSummary typeable(std::string id, SessionState state = SessionState::idle(),
                        StatusSource status = StatusSource::hook) {
    auto r = row(std::move(id), std::move(state), "tmux", "claude", "conversation");
    r.statusSource = status;
    r.capabilities = SessionCapabilities{SessionCapabilities::sendText, SessionCapabilities::readScreen};
    return r;
}

TEST(BroadcastRecipients, CandidatesTakeTextNameTheirAgentAndAreNotWaitingOnTheUser) {
    struct Case {
        const char* name;
        SessionSummary row;
        bool candidate;
    };
    auto withPermission = typeable("a");
    withPermission.pendingPermission = PermissionRequest{};
    auto withoutText = typeable("a");
    withoutText.capabilities = SessionCapabilities::sendKeys;
    auto withoutKey = typeable("a");
    withoutKey.agentSessionID.reset();

    std::vector<Case> cases = {
        {"held prompt", withPermission, false},
        {"no send-text", withoutText, false},
        {"no agent session id", withoutKey, false},
        {"needs input", typeable("a", SessionState::needsYou(NeedsYouReason::input)), false},
        {"needs permission", typeable("a", SessionState::needsYou(NeedsYouReason::permission)), false},
    };
    const std::pair<const char*, SessionState> states[] = {
        {"working", SessionState::working()}, {"idle", SessionState::idle()},     {"done", SessionState::done()},
        {"failed", SessionState::failed()},   {"unknown", SessionState::unknown()},
    };
    for (auto status : {StatusSource::hook, StatusSource::stateFile, StatusSource::heuristic, StatusSource::programStatus}) {
        for (const auto& [name, state] : states) {
            const bool programSaysBusy = status == StatusSource::programStatus &&
                                         (state == SessionState::working() || state == SessionState::failed());
            cases.push_back({name, typeable("a", state, status), !programSaysBusy});
        }
    }
    for (const auto& c : cases)
        EXPECT_EQ(BroadcastRecipients::isCandidate(c.row), c.candidate)
            << c.name << " from " << rawValue(c.row.statusSource);
}

TEST(BroadcastRecipients, KeepsOnlyRecipientsWithAnOpenScreenAndAWriterAskingStepByStep) {
    testing::IoPool pool;
    auto source = std::make_shared<FakeBroadcastSource>();
    source->recipients = {{"ok", {"pts/1"}}, {"closed", {"pts/2"}}, {"nowriter", {"pts/3"}}, {"busy", {"pts/4"}}};
    source->screensAllowing = {"ok", "nowriter", "busy"};
    source->writers = {"ok", "closed", "busy"};
    std::vector<SessionSummary> rows = {
        typeable("ok"),
        typeable("nobody"),
        typeable("closed"),
        typeable("nowriter"),
        typeable("busy", SessionState::working(), StatusSource::programStatus),
    };

    auto recipients = pool.run(broadcastRecipients(rows, source));
    EXPECT_EQ(recipients, (std::map<std::string, Recipient>{{"ok", {"pts/1"}}}));
    EXPECT_EQ(source->calls(), (std::vector<std::string>{
                                   "recipient ok", "screen ok", "writer ok pts/1",
                                   "recipient nobody",
                                   "recipient closed", "screen closed",
                                   "recipient nowriter", "screen nowriter", "writer nowriter pts/3",
                               }));
}

TEST(BroadcastRecipients, ConsidersOnlyTheFirstFiveHundredRows) {
    testing::IoPool pool;
    auto source = std::make_shared<FakeBroadcastSource>();
    std::vector<SessionSummary> rows;
    for (int i = 0; i < 501; ++i) {
        auto id = "row" + std::to_string(i);
        rows.push_back(typeable(id));
        source->recipients.emplace(id, Recipient{"pts/" + std::to_string(i)});
        source->screensAllowing.insert(id);
        source->writers.insert(id);
    }
    auto recipients = pool.run(broadcastRecipients(rows, source));
    EXPECT_EQ(recipients.size(), 500u);
    EXPECT_TRUE(recipients.contains("row499"));
    EXPECT_FALSE(recipients.contains("row500"));
    for (const auto& call : source->calls()) EXPECT_EQ(call.find("row500"), std::string::npos) << call;
}

}  // namespace
}  // namespace nuvik::host
