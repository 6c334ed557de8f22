#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "KeepAwake/KeepAwakeFakes.hpp"
#include "Permissions/PermissionBroker.hpp"
#include "nuvik/approval/ApprovalEvidence.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Outcome = PermissionBroker::Outcome;
using testing::ManualClock;

// A hook whose reply body names the decision and the agent, so a test sees
// which answer reached the hook.
struct FakeHook : PermissionHook {
    std::string session = "S1";
    std::optional<std::string> folder = "/work/app";
    PermissionRequest prompt;
    std::optional<std::string> evidence;
    std::optional<HookReplyError> replyError;
    mutable std::atomic<int> approvals{0};

    FakeHook() {
        prompt.kind = PermissionRequest::Kind::toolUse;
        prompt.tool = "Bash";
        prompt.summary = "Run make";
    }
    std::string sessionID() const override { return session; }
    std::optional<std::string> cwd() const override { return folder; }
    HookApproval approval(AgentKind, const std::optional<std::string>&, Date now) const override {
        PermissionRequest request = prompt;
        request.id = "hook-" + std::to_string(++approvals) + "-" + session + "-" + prompt.tool;
        request.askedAt = now;
        return {request, evidence};
    }
    std::expected<std::string, HookReplyError> responseBody(const PermissionDecision& decision,
                                                            AgentKind agent) const override {
        if (replyError) return std::unexpected(*replyError);
        std::string text = std::visit(
            [](const auto& d) -> std::string {
                using D = std::decay_t<decltype(d)>;
                if constexpr (std::is_same_v<D, PermissionDecisionAllow>) return "allow";
                else if constexpr (std::is_same_v<D, PermissionDecisionDeny>) return "deny";
                else if constexpr (std::is_same_v<D, PermissionDecisionAnswer>) return "answer " + d._0;
                else return "custom " + d._0;
            },
            static_cast<const PermissionDecision::variant&>(decision));
        return text + " for " + std::string(rawValue(agent));
    }
};

template <class P> void waitUntil(P predicate) {
    for (int i = 0; i < 10'000 && !predicate(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(predicate());
}

struct Rig {
    testing::IoPool pool;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<PermissionBroker> broker;
    std::atomic<int> changes{0};
    // Holds are awaited from one strand, so their outcomes arrive in order.
    asio::strand<asio::any_io_executor> callers = asio::make_strand(pool.executor());

    explicit Rig(PermissionBroker::Duration timeout = 5s) {
        broker = PermissionBroker::make(pool.executor(), timeout, clock);
        pool.run([this]() -> asio::awaitable<void> {
            auto op = broker->setOnChange([this]() -> asio::awaitable<void> {
                ++changes;
                co_return;
            });
            co_await std::move(op);
        });
    }

    std::future<Outcome> hold(std::shared_ptr<FakeHook> hook, AgentKind agent = AgentKind::claude,
                              std::optional<std::string> zmx = std::nullopt) {
        const auto before = held().size();
        auto future = asio::co_spawn(callers, broker->hold(hook, std::move(zmx), Date{}, agent, std::nullopt),
                                     asio::use_future);
        waitUntil([&] { return held().size() > before; });
        return future;
    }
    std::vector<HeldPermission> held() {
        return pool.run([this]() { return broker->held(); });
    }
    std::string heldID(std::size_t index) { return held().at(index).request.id; }
    std::expected<void, PermissionBroker::ResolveError> resolve(std::string id, PermissionDecision decision,
                                                                std::optional<std::string> digest = std::nullopt) {
        return pool.run([&]() { return broker->resolve(id, decision, digest); });
    }
    void clear(std::string session, HookClears scope, AgentKind agent) {
        pool.run([&]() { return broker->clear(session, scope, agent); });
    }
};

bool isReady(std::future<Outcome>& f) { return f.wait_for(0s) == std::future_status::ready; }

TEST(PermissionBroker, TimesOutOnItsClockAndTellsTheRegistryOfHoldAndEnd) {
    Rig rig;
    auto hook = std::make_shared<FakeHook>();
    auto outcome = rig.hold(hook);
    const std::string id = rig.heldID(0);
    waitUntil([&] { return rig.changes == 1; });

    rig.clock->advance(4999ms);
    EXPECT_EQ(rig.held().size(), 1u);
    EXPECT_FALSE(isReady(outcome));

    rig.clock->advance(1ms);
    EXPECT_EQ(outcome.get(), Outcome(brokeroutcome::timedOut{}));
    EXPECT_TRUE(rig.held().empty());
    EXPECT_FALSE(rig.pool.run([&] { return rig.broker->hasPendingRequests(); }));
    waitUntil([&] { return rig.changes == 2; });

    // Ended requests are unknown to later answers.
    auto late = rig.resolve(id, PermissionDecisionDeny{});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), PermissionBroker::ResolveError(BrokerError::unknownPermission));
}

TEST(PermissionBroker, TheTimeOutIsClampedToFiveThroughFiveHundredFortySeconds) {
    const std::vector<std::pair<PermissionBroker::Duration, PermissionBroker::Duration>> cases = {
        {0s, 5s}, {4s, 5s}, {5s, 5s}, {120s, 120s}, {540s, 540s}, {541s, 540s}, {24h, 540s}};
    testing::IoPool pool;
    for (const auto& [given, used] : cases)
        EXPECT_EQ(PermissionBroker::make(pool.executor(), given, std::make_shared<ManualClock>())->timeout(), used);
}

TEST(PermissionBroker, HoldKeepsTheHooksFactsAndCutsTheZmxSession) {
    Rig rig;
    auto hook = std::make_shared<FakeHook>();
    auto outcome = rig.hold(hook, AgentKind::codex, std::string(300, 'z'));
    const auto held = rig.held().at(0);
    EXPECT_EQ(held.agent, AgentKind::codex);
    EXPECT_EQ(held.claudeSessionID, "S1");
    EXPECT_EQ(held.cwd, std::optional<std::string>("/work/app"));
    EXPECT_EQ(held.zmxSession, std::optional<std::string>(std::string(256, 'z')));
    EXPECT_EQ(held.request.tool, "Bash");
    EXPECT_TRUE(rig.pool.run([&] { return rig.broker->owns(held.request.id); }));
    EXPECT_FALSE(rig.pool.run([&] { return rig.broker->owns("hook-other"); }));
    rig.pool.run([&] { return rig.broker->shutdown(); });
    EXPECT_EQ(outcome.get(), Outcome(brokeroutcome::shutDown{}));
}

TEST(PermissionBroker, ResolveAdmitsOnlyDenialsWithoutReviewedEvidence) {
    const std::string digest = ApprovalEvidence::hash("the whole command");
    const std::string tooLong(PermissionRequest::maxCustomAnswerBytes + 1, 'a');
    struct Case {
        std::string name;
        PermissionRequest::Kind kind;
        std::optional<bool> complete;
        bool withPages;
        PermissionDecision decision;
        std::optional<std::string> reviewed;
        std::optional<std::string> error;  // the refusal; none: the hook gets the body
        std::string body;
    };
    const std::string load = "Load the complete request before approving it.";
    const std::string enter = "Enter an answer within the message length limit.";
    const std::vector<Case> cases = {
        {"deny unreviewed", PermissionRequest::Kind::toolUse, std::nullopt, false, PermissionDecisionDeny{}, {}, {},
         "deny for claude"},
        {"allow unreviewed", PermissionRequest::Kind::toolUse, false, true, PermissionDecisionAllow{}, {}, load, ""},
        {"allow wrong digest", PermissionRequest::Kind::toolUse, false, true, PermissionDecisionAllow{},
         std::string("0000"), load, ""},
        {"allow reviewed", PermissionRequest::Kind::toolUse, false, true, PermissionDecisionAllow{}, digest, {},
         "allow for claude"},
        {"allow digest without pages", PermissionRequest::Kind::toolUse, false, false, PermissionDecisionAllow{},
         digest, load, ""},
        {"allow complete", PermissionRequest::Kind::toolUse, true, false, PermissionDecisionAllow{}, {}, {},
         "allow for claude"},
        {"answer unreviewed", PermissionRequest::Kind::question, false, false, PermissionDecisionAnswer{"Yes"}, {},
         load, ""},
        {"custom on complete question", PermissionRequest::Kind::question, true, false,
         PermissionDecisionCustomAnswer{"use tabs"}, {}, {}, "custom use tabs for claude"},
        {"custom too long", PermissionRequest::Kind::question, true, false, PermissionDecisionCustomAnswer{tooLong},
         {}, enter, ""},
        {"custom blank", PermissionRequest::Kind::question, true, false, PermissionDecisionCustomAnswer{" \n"}, {},
         enter, ""},
        // Reviewed but not complete: the custom-answer rule is asked without
        // a digest, and it requires complete evidence.
        {"custom reviewed only", PermissionRequest::Kind::question, false, true,
         PermissionDecisionCustomAnswer{"ok"}, digest, enter, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto hook = std::make_shared<FakeHook>();
        hook->prompt.kind = c.kind;
        hook->prompt.evidenceComplete = c.complete;
        if (c.kind == PermissionRequest::Kind::question)
            hook->prompt.question = PermissionRequest::Question{"Style", "Tabs or spaces?", {}, true};
        if (c.withPages) hook->prompt.pages = ApprovalEvidence{17, digest};
        auto outcome = rig.hold(hook);
        auto result = rig.resolve(rig.heldID(0), c.decision, c.reviewed);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(),
                      PermissionBroker::ResolveError(WireError(WireErrorCode::refused, *c.error)));
            EXPECT_EQ(rig.held().size(), 1u);
            EXPECT_FALSE(isReady(outcome));
            rig.pool.run([&] { return rig.broker->shutdown(); });
            EXPECT_EQ(outcome.get(), Outcome(brokeroutcome::shutDown{}));
        } else {
            ASSERT_TRUE(result);
            const auto got = outcome.get();
            EXPECT_EQ(got, Outcome(brokeroutcome::decided{c.body}));
            EXPECT_EQ(got.responseBody(), std::optional<std::string>(c.body));
            EXPECT_TRUE(rig.held().empty());
        }
    }
}

TEST(PermissionBroker, AReplyBodyThatCannotBeBuiltLeavesTheRequestHeld) {
    Rig rig;
    auto hook = std::make_shared<FakeHook>();
    hook->prompt.evidenceComplete = true;
    hook->replyError = HookAnswerError::notAQuestion;
    auto outcome = rig.hold(hook);
    auto result = rig.resolve(rig.heldID(0), PermissionDecisionAnswer{"Yes"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), PermissionBroker::ResolveError(HookAnswerError::notAQuestion));
    EXPECT_EQ(rig.held().size(), 1u);

    hook->replyError.reset();
    const std::string id = rig.heldID(0);
    ASSERT_TRUE(rig.resolve(id, PermissionDecisionAllow{}));
    EXPECT_EQ(outcome.get(), Outcome(brokeroutcome::decided{"allow for claude"}));
    // The first answer wins; a second finds nothing.
    EXPECT_FALSE(rig.resolve(id, PermissionDecisionDeny{}));
}

TEST(PermissionBroker, PagesEvidenceInThirtyTwoKibibyteSteps) {
    Rig rig;
    auto hook = std::make_shared<FakeHook>();
    std::string evidence(40'000, 'e');
    evidence[32'768] = 'X';
    hook->evidence = evidence;
    hook->prompt.pages = ApprovalEvidence::of(evidence);
    const std::string digest = hook->prompt.pages->digest;
    auto outcome = rig.hold(hook);
    const std::string id = rig.heldID(0);

    struct Case {
        std::string id;
        std::string digest;
        std::int64_t offset;
        std::optional<std::size_t> bytes;  // none: stale prompt
    };
    const std::vector<Case> cases = {
        {id, digest, 0, 32'768}, {id, digest, 32'768, 7'232}, {id, digest, 39'999, 1},
        {id, digest, 40'000, {}}, {id, digest, -1, {}},       {id, "0" + digest.substr(1), 0, {}},
        {"hook-missing", digest, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        auto page = rig.pool.run([&] { return rig.broker->page(c.id, c.digest, c.offset); });
        if (!c.bytes) {
            ASSERT_FALSE(page);
            EXPECT_EQ(page.error(), SourceError::stalePrompt());
            continue;
        }
        ASSERT_TRUE(page);
        EXPECT_EQ(page->totalBytes, 40'000);
        EXPECT_EQ(page->bytes, evidence.substr(static_cast<std::size_t>(c.offset), *c.bytes));
    }
    rig.pool.run([&] { return rig.broker->shutdown(); });
    outcome.get();
    // Ended: its evidence is gone with it.
    auto gone = rig.pool.run([&] { return rig.broker->page(id, digest, 0); });
    EXPECT_FALSE(gone);
}

TEST(PermissionBroker, EvidenceWithoutBytesOrWithoutPagesIsStale) {
    Rig rig;
    auto noBytes = std::make_shared<FakeHook>();
    noBytes->prompt.pages = ApprovalEvidence::of("text");
    auto noPages = std::make_shared<FakeHook>();
    noPages->session = "S2";
    noPages->evidence = "text";
    auto first = rig.hold(noBytes);
    auto second = rig.hold(noPages);
    const std::string digest = ApprovalEvidence::hash("text");
    for (std::size_t i = 0; i < 2; ++i) {
        auto page = rig.pool.run([&] { return rig.broker->page(rig.heldID(i), digest, 0); });
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error(), SourceError::stalePrompt());
    }
    rig.pool.run([&] { return rig.broker->shutdown(); });
    first.get();
    second.get();
}

TEST(PermissionBroker, ClearEndsOnlyTheRequestsAHookEventMadeObsolete) {
    Rig rig;
    auto bash = std::make_shared<FakeHook>();
    auto edit = std::make_shared<FakeHook>();
    edit->prompt.tool = "Edit";
    auto other = std::make_shared<FakeHook>();
    other->session = "S2";
    auto first = rig.hold(bash);
    auto second = rig.hold(edit);
    auto third = rig.hold(bash);
    auto codex = rig.hold(bash, AgentKind::codex);
    auto elsewhere = rig.hold(other);
    const auto ids = [&] {
        std::vector<std::string> list;
        for (const auto& h : rig.held()) list.push_back(h.request.id);
        return list;
    };
    const auto all = ids();

    rig.clear("S1", hookclears::none{}, AgentKind::claude);
    EXPECT_EQ(ids(), all);
    rig.clear("S1", hookclears::tool{"Bash"}, AgentKind::claude);
    EXPECT_EQ(first.get(), Outcome(brokeroutcome::cleared{}));
    EXPECT_EQ(ids(), (std::vector<std::string>{all[1], all[2], all[3], all[4]}));
    rig.clear("S1", hookclears::tool{"Read"}, AgentKind::claude);
    EXPECT_EQ(ids().size(), 4u);
    rig.clear("S1", hookclears::all{}, AgentKind::claude);
    EXPECT_EQ(second.get(), Outcome(brokeroutcome::cleared{}));
    EXPECT_EQ(third.get(), Outcome(brokeroutcome::cleared{}));
    // The same session id from another agent, and other sessions, stay.
    EXPECT_EQ(ids(), (std::vector<std::string>{all[3], all[4]}));
    EXPECT_FALSE(isReady(codex));
    EXPECT_FALSE(isReady(elsewhere));
    rig.pool.run([&] { return rig.broker->shutdown(); });
}

TEST(PermissionBroker, ShutdownEndsEveryHoldInOrderAndRefusesLaterOnes) {
    Rig rig;
    testing::EventLog ended;
    std::vector<std::future<void>> holds;
    for (const std::string session : {"A", "B", "C"}) {
        auto hook = std::make_shared<FakeHook>();
        hook->session = session;
        const auto before = rig.held().size();
        holds.push_back(asio::co_spawn(
            rig.callers,
            [&rig, &ended, hook, session]() -> asio::awaitable<void> {
                auto op = rig.broker->hold(hook, std::nullopt, Date{}, AgentKind::claude, std::nullopt);
                Outcome outcome = co_await std::move(op);
                ended.add(session + (outcome == Outcome(brokeroutcome::shutDown{}) ? " shutDown" : " other"));
            },
            asio::use_future));
        waitUntil([&] { return rig.held().size() > before; });
    }
    rig.pool.run([&] { return rig.broker->shutdown(); });
    for (auto& h : holds) h.get();
    // The broker answers in order, but the callers resume on their own
    // executor, whose threads may take the answers in any order.
    auto events = ended.events();
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"A shutDown", "B shutDown", "C shutDown"}));
    EXPECT_TRUE(rig.held().empty());

    auto hook = std::make_shared<FakeHook>();
    auto late = asio::co_spawn(rig.callers, rig.broker->hold(hook, std::nullopt, Date{}, AgentKind::claude, {}),
                               asio::use_future);
    EXPECT_EQ(late.get(), Outcome(brokeroutcome::shutDown{}));
    EXPECT_EQ(hook->approvals, 0);
    EXPECT_TRUE(rig.held().empty());
}

TEST(PermissionBroker, CancellingTheWaitingHookEndsItsRequest) {
    Rig rig;
    auto hook = std::make_shared<FakeHook>();
    asio::cancellation_signal cancel;
    auto outcome = asio::co_spawn(rig.callers, rig.broker->hold(hook, std::nullopt, Date{}, AgentKind::claude, {}),
                                  asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    waitUntil([&] { return rig.held().size() == 1; });
    asio::post(rig.callers, [&] { cancel.emit(asio::cancellation_type::terminal); });
    EXPECT_EQ(outcome.get(), Outcome(brokeroutcome::cancelled{}));
    EXPECT_TRUE(rig.held().empty());
    waitUntil([&] { return rig.changes == 2; });
    // The time-out that was pending does nothing afterwards.
    rig.clock->advance(10s);
    EXPECT_EQ(rig.changes, 2);
}

}  // namespace
}  // namespace nuvik::host
