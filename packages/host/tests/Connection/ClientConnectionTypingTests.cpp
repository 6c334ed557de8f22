#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Connection/ConnectionRig.hpp"
#include "Connection/HelloedClient.hpp"
#include "Connection/TypingTestSource.hpp"
#include "Registry/RegistryTestSources.hpp"
#include "Drafts/LiveDraftRefusal.hpp"
#include "Drafts/LiveDraftStore.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>

namespace nuvik::host {
namespace {
using namespace std::chrono_literals;
using testing::at;
using testing::ConnectionRig;
using testing::HelloedClient;
using testing::sourceRow;
using testing::TypingSource;
using testing::writeResult;
using V = std::vector<std::string>;
using Caps = SessionCapabilities;
using Frames = std::vector<ServerFrame>;

const Date auditTime = *DateCoding::parse("2026-01-05T09:30:00Z");

AuditEntry line(std::string session, AuditKind kind, std::int64_t bytes, std::string result,
                std::optional<std::string> detail = std::nullopt, std::string device = "dev-1") {
    return AuditEntry{auditTime, std::move(device), std::move(session), kind, bytes, std::move(result),
                      std::move(detail)};
}

struct TypingRig : ConnectionRig {
    std::shared_ptr<TypingSource> source;
    std::shared_ptr<LiveDraftStore> drafts = std::make_shared<LiveDraftStore>();

    explicit TypingRig(std::vector<SessionSummary> rows, std::string sourceID = "s") {
        pair("dev-1");
        // One store for every connection, as one server has.
        extend = [store = drafts](ConnectionServices& services) { services.liveDrafts = store; };
        source = std::make_shared<TypingSource>(std::move(sourceID), std::move(rows));
        registryRig.pool.run([r = registryRig.registry, s = source]() { return r->register_(s); });
        registryRig.refreshAll();
    }
    void setRows(std::vector<SessionSummary> rows) {
        source->setRows(std::move(rows));
        registryRig.refreshAll();
    }
    // Sends the frame and moves the rig's clock on in 100 ms steps until the
    // connection has answered it.
    Frames exchangeAdvancing(HelloedClient& client, const ClientFrame& frame) {
        auto replies = std::async(std::launch::async, [&] { return client.exchange(frame); });
        while (replies.wait_for(2ms) != std::future_status::ready) clock->advance(100ms);
        return replies.get();
    }
};

std::string texts(const Frames& frames) {
    std::string out;
    for (const auto& frame : frames) out += WireCoding::wireEncoder().encode(frame).value_or("?") + "\n";
    return out;
}

SessionSummary row(std::string id, SessionState state = SessionState::idle(),
                   Caps caps = Caps::sendText | Caps::sendKeys) {
    return sourceRow(std::move(id), at(1), std::move(state), caps);
}

// ---- paste ----

TEST(SessionViewTyping, APasteTypesOnceAndARepeatGetsTheSameAnswer) {
    TypingRig rig({row("a")});
    HelloedClient client(rig, "dev-1");
    EXPECT_EQ(client.exchange(clientframe::paste{"p1", "s:a", "héllo", std::nullopt}), Frames{writeResult("p1")});
    EXPECT_EQ(client.exchange(clientframe::paste{"p1", "s:a", "héllo", std::nullopt}), Frames{writeResult("p1")});
    rig.source->failPastes(SourceFailure(SourceError::commandFailed("tmux went away")));
    const WireError failed = clientError(SourceFailure(SourceError::commandFailed("")));
    EXPECT_EQ(client.exchange(clientframe::paste{"p2", "s:a", "x", std::nullopt}), Frames{writeResult("p2", failed)});
    EXPECT_EQ(client.exchange(clientframe::paste{"p2", "s:a", "x", std::nullopt}), Frames{writeResult("p2", failed)});
    EXPECT_EQ(rig.source->typing(), (V{"paste a héllo", "paste a x"}));
    EXPECT_EQ(rig.auditLines(), (std::vector<AuditEntry>{
                                    line("s:a", AuditKind::paste, 6, "requested"),
                                    line("s:a", AuditKind::paste, 6, "ok"),
                                    line("s:a", AuditKind::paste, 1, "requested"),
                                    line("s:a", AuditKind::paste, 1, "adapterFailed"),
                                }));
}

TEST(SessionViewTyping, PasteAndInterruptAndSendStopAtTheComposerLimitAndTheKeyboardGrant) {
    TypingRig rig({row("a")});
    auto keeper = rig.registryRig.add("rezoze", {row("k")});
    rig.registryRig.refreshAll();
    HelloedClient client(rig, "dev-1");
    const std::string longest(32'768, 'x');
    const WireError tooLarge(WireErrorCode::tooLarge, "Text is longer than 32768 characters", true);
    const WireError noGrant(WireErrorCode::refused,
                            "This device may not type into keeper sessions. Add it to the host's terminal devices.", true);
    struct Case {
        ClientFrame frame;
        std::optional<WireError> error;
    };
    const std::vector<Case> cases = {
        {clientframe::paste{"c1", "s:a", longest, std::nullopt}, std::nullopt},
        {clientframe::paste{"c2", "s:a", longest + "y", std::nullopt}, tooLarge},
        {clientframe::interruptAndSend{"c3", "s:a", longest + "y", std::nullopt}, tooLarge},
        {clientframe::paste{"c4", "rezoze:k", "hi", std::nullopt}, noGrant},
        {clientframe::interruptAndSend{"c5", "rezoze:k", "hi", std::nullopt}, noGrant},
        {clientframe::deliverReviewedQueue{"c6", "rezoze:k", std::nullopt, QueueReview{UUID::random(), Data{}}},
         noGrant},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.frame.caseName()) + " " + *c.frame.requestId());
        EXPECT_EQ(client.exchange(c.frame), Frames{writeResult(*c.frame.requestId(), c.error)});
    }
    EXPECT_EQ(rig.source->typing(), V{"paste a " + longest});
    EXPECT_TRUE(keeper->calls().empty());
}

TEST(SessionViewTyping, NothingIsPastedWhileAPermissionWaitsOrIntoARowThatTakesNoText) {
    auto waiting = row("a");
    waiting.pendingPermission = PermissionRequest{};
    waiting.pendingPermission->id = "perm-1";
    TypingRig rig({waiting, row("b", SessionState::idle(), Caps::readScreen)});
    HelloedClient client(rig, "dev-1");
    EXPECT_EQ(client.exchange(clientframe::paste{"p1", "s:a", "1", std::nullopt}),
              Frames{writeResult("p1", WireError(WireErrorCode::refused,
                                                 "Review the pending permission request on its card or on the Mac.",
                                                 true))});
    EXPECT_EQ(client.exchange(clientframe::paste{"p2", "s:b", "hi", std::nullopt}),
              Frames{writeResult("p2", WireError(WireErrorCode::notSupported, "This session does not support that"))});
    EXPECT_EQ(client.exchange(clientframe::paste{"p3", "s:zz", "hi", std::nullopt}),
              Frames{writeResult("p3", WireError(WireErrorCode::unknownSession, "No such session"))});
    EXPECT_TRUE(rig.source->typing().empty());
}

// ---- interrupt and send ----

TEST(SessionViewTyping, InterruptAndSendToAnIdleAgentSendsWithoutEscape) {
    TypingRig rig({row("a")});
    HelloedClient client(rig, "dev-1");
    EXPECT_EQ(client.exchange(clientframe::interruptAndSend{"i1", "s:a", "go on", std::nullopt}),
              Frames{writeResult("i1")});
    EXPECT_EQ(rig.source->calls(), V{"text a go on"});
    EXPECT_EQ(rig.auditLines(), (std::vector<AuditEntry>{line("s:a", AuditKind::sendText, 5, "requested"),
                                                         line("s:a", AuditKind::sendText, 5, "ok")}));
}

TEST(SessionViewTyping, InterruptAndSendForAnUnknownSessionIsTheRegistrysRefusal) {
    TypingRig rig({row("a")});
    HelloedClient client(rig, "dev-1");
    EXPECT_EQ(client.exchange(clientframe::interruptAndSend{"i1", "s:zz", "go", std::nullopt}),
              Frames{writeResult("i1", WireError(WireErrorCode::unknownSession, "No such session", true))});
    EXPECT_TRUE(rig.source->calls().empty());
}

TEST(SessionViewTyping, InterruptAndSendEscapesAWorkingAgentAndSendsOnceItStopped) {
    TypingRig rig({row("a", SessionState::working())});
    // The agent stops when it gets Escape; the registry sees it on its next look.
    rig.source->onKey([source = rig.source] { source->setRows({row("a")}); });
    HelloedClient client(rig, "dev-1");
    const auto before = rig.clock->now();
    EXPECT_EQ(rig.exchangeAdvancing(client, clientframe::interruptAndSend{"i1", "s:a", "stop", std::nullopt}),
              Frames{writeResult("i1")});
    EXPECT_EQ(rig.source->calls(), (V{"key a", "text a stop"}));
    // The text waited for the source to be looked at again, not for the whole 5 seconds.
    EXPECT_LT(rig.clock->now() - before, std::chrono::duration_cast<DurationClock::Duration>(5s));
    EXPECT_EQ(rig.auditLines(), (std::vector<AuditEntry>{line("s:a", AuditKind::sendText, 4, "requested"),
                                                         line("s:a", AuditKind::interrupt, 0, "ok"),
                                                         line("s:a", AuditKind::sendText, 4, "ok")}));
}

TEST(SessionViewTyping, InterruptAndSendSendsAfterTheWaitEvenWhenTheAgentKeepsWorking) {
    TypingRig rig({row("a", SessionState::working())});
    HelloedClient client(rig, "dev-1");
    const auto before = rig.clock->now();
    EXPECT_EQ(rig.exchangeAdvancing(client, clientframe::interruptAndSend{"i1", "s:a", "stop", std::nullopt}),
              Frames{writeResult("i1")});
    EXPECT_GE(rig.clock->now() - before, std::chrono::duration_cast<DurationClock::Duration>(5s));
    EXPECT_EQ(rig.source->calls(), (V{"key a", "text a stop"}));
}

TEST(SessionViewTyping, InterruptFailuresSayWhetherEscapeWasSent) {
    const WireError partial(WireErrorCode::refused, "Input stopped. Check the draft on the Mac before retrying.", false);
    const WireError pending(WireErrorCode::refused, "Review the pending permission request on its card or on the Mac.",
                            true);
    struct Case {
        std::string name;
        std::optional<SourceFailure> keyFailure, textFailure;
        WireError expected;
        std::string auditedInterrupt;
    };
    const std::vector<Case> cases = {
        {"escape refused", SourceFailure(SourceError::stalePrompt()), std::nullopt,
         WireError(WireErrorCode::stalePrompt, "That prompt is no longer open"), "stalePrompt"},
        {"text stopped part way", std::nullopt, SourceFailure(partial),
         WireError(WireErrorCode::refused,
                   "Escape was sent. Input stopped. Check the draft on the Mac before retrying.", false),
         "ok"},
        {"text refused", std::nullopt, SourceFailure(pending),
         WireError(WireErrorCode::refused, "Escape was sent. Check the session before sending again.", false), "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TypingRig rig({row("a", SessionState::working())});
        rig.source->onKey([source = rig.source, c] {
            source->setRows({row("a")});
            source->failWrites(c.textFailure);
        });
        rig.source->failWrites(c.keyFailure);
        HelloedClient client(rig, "dev-1");
        EXPECT_EQ(rig.exchangeAdvancing(client, clientframe::interruptAndSend{"i1", "s:a", "stop", std::nullopt}),
                  Frames{writeResult("i1", c.expected)});
        const auto lines = rig.auditLines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], line("s:a", AuditKind::interrupt, 0, c.auditedInterrupt));
        EXPECT_EQ(lines[2], line("s:a", AuditKind::sendText, 4, std::string(rawValue(c.expected.code))));
    }
}

// ---- queued messages ----

TEST(SessionViewTyping, QueuedMessagesAreDeliveredOnlyForTheReviewTheRowOffers) {
    const UUID instance = UUID::random();
    const QueueReview review{UUID::random(), Data::fromString(std::string(32, 'd'))};
    SessionSummary working = row("a", SessionState::working());
    working.terminalInstance = instance;
    working.queueReview = review;
    TypingRig rig({working});
    auto plain = rig.registryRig.add("plain", {working});
    rig.registryRig.refreshAll();

    // Only a source that can deliver offers it; the other row loses its review.
    const auto offered = rig.registryRig.session("s:a");
    ASSERT_TRUE(offered);
    EXPECT_TRUE(offered->capabilities.contains(Caps::sendQueuedNow));
    EXPECT_EQ(offered->queueReview, review);
    const auto other = rig.registryRig.session("plain:a");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->capabilities.contains(Caps::sendQueuedNow));
    EXPECT_FALSE(other->queueReview);

    HelloedClient client(rig, "dev-1");
    const WireError changed(WireErrorCode::refused, "The queue or session changed. Review the waiting messages again.",
                            true);
    QueueReview otherDigest = review;
    otherDigest.digest = Data::fromString(std::string(31, 'd') + "e");
    QueueReview otherTurn = review;
    otherTurn.turn = UUID::random();
    struct Case {
        ClientFrame frame;
        std::optional<WireError> error;
    };
    const std::vector<Case> cases = {
        {clientframe::sendQueuedNow{"q1", "s:a", instance}, changed},
        {clientframe::deliverReviewedQueue{"q2", "s:a", instance, otherDigest}, changed},
        {clientframe::deliverReviewedQueue{"q3", "s:a", instance, otherTurn}, changed},
        {clientframe::deliverReviewedQueue{"q4", "s:a", std::nullopt, review}, changed},
        {clientframe::deliverReviewedQueue{"q5", "plain:a", instance, review}, changed},
        {clientframe::deliverReviewedQueue{"q6", "s:a", instance, review}, std::nullopt},
        // The same request again is answered from memory, not delivered twice.
        {clientframe::deliverReviewedQueue{"q6", "s:a", instance, review}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.frame.requestId());
        EXPECT_EQ(client.exchange(c.frame), Frames{writeResult(*c.frame.requestId(), c.error)});
    }
    EXPECT_EQ(rig.source->typing(), V{"deliver a " + review.turn.uuidString() + " " + instance.uuidString()});
    const auto lines = rig.auditLines();
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], line("s:a", AuditKind::sendKey, 0, "requested", "send now"));
    EXPECT_EQ(lines[1], line("s:a", AuditKind::sendKey, 0, "refused", "send now"));
    EXPECT_EQ(lines[11], line("s:a", AuditKind::sendKey, 0, "ok", "send now"));
}

TEST(SessionViewTyping, AQueueReviewIsWithdrawnWhenTheTurnEndsOrAPermissionWaits) {
    const QueueReview review{UUID::random(), Data::fromString(std::string(32, 'd'))};
    SessionSummary working = row("a", SessionState::working());
    working.queueReview = review;
    TypingRig rig({working});
    ASSERT_TRUE(rig.registryRig.session("s:a")->queueReview);

    SessionSummary idle = working;
    idle.state = SessionState::idle();
    rig.setRows({idle});
    EXPECT_FALSE(rig.registryRig.session("s:a")->queueReview);
    EXPECT_FALSE(rig.registryRig.session("s:a")->capabilities.contains(Caps::sendQueuedNow));
    HelloedClient client(rig, "dev-1");
    EXPECT_EQ(client.exchange(clientframe::deliverReviewedQueue{"q1", "s:a", std::nullopt, review}),
              Frames{writeResult("q1", WireError(WireErrorCode::refused,
                                                 "The queue or session changed. Review the waiting messages again.",
                                                 true))});
    EXPECT_TRUE(rig.source->typing().empty());
}

// ---- broadcasts ----

SessionSummary broadcastRow(std::string id, UUID sourceRevision, std::string agent = "codex") {
    SessionSummary r = row(std::move(id));
    r.agent = std::move(agent);
    r.statusSource = StatusSource::hook;
    r.agentSessionID = "native-" + r.id;
    r.broadcastRevision = sourceRevision;
    return r;
}

UUID publishedRevision(TypingRig& rig, const std::string& id) {
    auto published = rig.registryRig.session(id);
    EXPECT_TRUE(published && published->broadcastRevision) << id;
    return published && published->broadcastRevision ? *published->broadcastRevision : UUID();
}

TEST(Broadcasts, OffersKeepTheirRevisionUntilWhatTheClientSawChanges) {
    const UUID sourceRevision = UUID::random();
    TypingRig rig({broadcastRow("a", sourceRevision), broadcastRow("b", sourceRevision, "aider"),
                   broadcastRow("c", sourceRevision), broadcastRow("d", sourceRevision)});
    auto plainRow = broadcastRow("a", sourceRevision);
    plainRow.agentSessionID = "native-plain";
    auto plain = rig.registryRig.add("plain", {plainRow});
    rig.registryRig.refreshAll();
    const UUID first = publishedRevision(rig, "s:a");
    EXPECT_NE(first, sourceRevision);  // the registry's own revision, not the source's
    rig.registryRig.recompute();
    EXPECT_EQ(publishedRevision(rig, "s:a"), first);
    // An unknown agent and a source that takes no broadcasts get no offer.
    EXPECT_FALSE(rig.registryRig.session("s:b")->broadcastRevision);
    EXPECT_FALSE(rig.registryRig.session("plain:a")->broadcastRevision);

    // Two rows of one agent session: neither is offered, until one is gone.
    auto c = broadcastRow("c", sourceRevision);
    auto d = broadcastRow("d", sourceRevision);
    d.agentSessionID = c.agentSessionID;
    auto a = broadcastRow("a", sourceRevision);
    rig.setRows({a, c, d});
    EXPECT_FALSE(rig.registryRig.session("s:c")->broadcastRevision);
    EXPECT_FALSE(rig.registryRig.session("s:d")->broadcastRevision);
    rig.setRows({a, c});
    EXPECT_TRUE(rig.registryRig.session("s:c")->broadcastRevision);

    HelloedClient client(rig, "dev-1");
    a.title = "Renamed";
    rig.setRows({a, c});
    const UUID renamed = publishedRevision(rig, "s:a");
    EXPECT_NE(renamed, first);
    const WireError changed(WireErrorCode::refused, "The recipient or its state changed.", true);
    EXPECT_EQ(client.exchange(clientframe::broadcastText{"b1", "s:a", first, "hello there"}),
              Frames{writeResult("b1", changed)});
    EXPECT_EQ(client.exchange(clientframe::sendToPrompt{"b2", "s:a", first, "hello there"}),
              Frames{writeResult("b2", WireError(WireErrorCode::stalePrompt, "Needs attention: the prompt changed.",
                                                 true))});
    EXPECT_EQ(client.exchange(clientframe::broadcastText{"b3", "s:a", renamed, "hello there"}), Frames{writeResult("b3")});
    EXPECT_EQ(client.exchange(clientframe::sendToPrompt{"b4", "s:c", publishedRevision(rig, "s:c"), "and you"}),
              Frames{writeResult("b4")});
    // The source gets its own revision back, never the published one.
    EXPECT_EQ(rig.source->typing(), (V{"broadcast a " + sourceRevision.uuidString() + " hello there",
                                       "broadcast c " + sourceRevision.uuidString() + " and you"}));
    const auto lines = rig.auditLines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1], line("s:a", AuditKind::sendText, 11, "refused", "broadcast"));
    EXPECT_EQ(lines[3], line("s:a", AuditKind::sendText, 11, "stalePrompt"));
    EXPECT_EQ(lines[5], line("s:a", AuditKind::sendText, 11, "ok", "broadcast"));
}

TEST(Broadcasts, TextsThatCouldAnswerADialogOrRunACommandAreNeverTyped) {
    const UUID sourceRevision = UUID::random();
    TypingRig rig({broadcastRow("a", sourceRevision)});
    HelloedClient client(rig, "dev-1");
    const UUID revision = publishedRevision(rig, "s:a");
    const WireError dialog(WireErrorCode::refused,
                           "A single character, number or confirmation could answer a dialog. Write a message instead.",
                           true);
    const WireError command(WireErrorCode::refused, "Use an ordinary message. This prefix can run a command.", true);
    const WireError invalid(WireErrorCode::refused, "Invalid broadcast message.", true);
    const WireError foreground(WireErrorCode::refused, "Review this message in the foreground.", true);
    struct Case {
        std::string text;
        WireError broadcast;
    };
    const std::vector<Case> cases = {
        {"  /clear", command}, {"!rm -rf x", command}, {"y", dialog}, {"7", dialog},
        {"   \n ", invalid},   {"a\x1b[201~b", invalid}, {std::string(32'769, 'x'), invalid},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        const std::string b = "b" + std::to_string(++n), p = "p" + std::to_string(n);
        // Past the write limit of the session.
        rig.clock->advance(10s);
        EXPECT_EQ(client.exchange(clientframe::broadcastText{b, "s:a", revision, c.text}),
                  Frames{writeResult(b, c.broadcast)});
        EXPECT_EQ(client.exchange(clientframe::sendToPrompt{p, "s:a", revision, c.text}),
                  Frames{writeResult(p, foreground)});
    }
    EXPECT_TRUE(rig.source->typing().empty());
    // The offer is untouched by the refusals.
    EXPECT_EQ(publishedRevision(rig, "s:a"), revision);
}

TEST(Broadcasts, KeeperSessionsTakeBroadcastsOnlyFromTerminalDevicesButSendToPromptIsNotGated) {
    TypingRig rig({row("a")});
    auto keeper = rig.registryRig.add("rezoze", {row("k")});
    rig.registryRig.refreshAll();
    HelloedClient client(rig, "dev-1");
    const UUID revision = UUID::random();
    EXPECT_EQ(client.exchange(clientframe::broadcastText{"b1", "rezoze:k", revision, "hello"}),
              Frames{writeResult("b1", WireError(WireErrorCode::refused,
                                                 "This device may not type into keeper sessions. Add it to the host's "
                                                 "terminal devices.",
                                                 true))});
    // No offer is there either way, so nothing is typed.
    EXPECT_EQ(client.exchange(clientframe::sendToPrompt{"b2", "rezoze:k", revision, "hello"}),
              Frames{writeResult("b2", WireError(WireErrorCode::stalePrompt, "Needs attention: the prompt changed.",
                                                 true))});
    EXPECT_TRUE(keeper->calls().empty());
}

TEST(Broadcasts, OneDeliveryPerSessionAtATimeAndAFailingSourceKeepsItsOffer) {
    const UUID sourceRevision = UUID::random();
    TypingRig rig({broadcastRow("a", sourceRevision)});
    const UUID revision = publishedRevision(rig, "s:a");
    auto gate = std::make_shared<testing::AsyncGate>();
    rig.source->holdBroadcasts(gate);
    auto registry = rig.registryRig.registry;
    auto& pool = rig.registryRig.pool;
    auto first = boost::asio::co_spawn(pool.executor(), registry->broadcast("first", "s:a", revision),
                                       boost::asio::use_future);
    ASSERT_TRUE(testing::eventually([&] { return gate->waiting() == 1; }));
    auto second = pool.run([registry, revision]() { return registry->broadcast("second", "s:a", revision); });
    ASSERT_FALSE(second);
    EXPECT_EQ(std::get<WireError>(second.error()), SessionRegistry::recipientChanged());
    gate->open();
    EXPECT_TRUE(first.get());

    rig.source->holdBroadcasts(nullptr);
    const WireError refusedBySource(WireErrorCode::refused, "The source says no.", true);
    rig.source->failBroadcasts(SourceFailure(refusedBySource));
    auto failed = pool.run([registry, revision]() { return registry->broadcast("third", "s:a", revision); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(std::get<WireError>(failed.error()), refusedBySource);
    EXPECT_EQ(publishedRevision(rig, "s:a"), revision);
    rig.source->failBroadcasts(std::nullopt);
    EXPECT_TRUE(pool.run([registry, revision]() { return registry->broadcast("fourth", "s:a", revision); }));
    // The refused second delivery never reached the source.
    EXPECT_EQ(rig.source->typing(), (V{"broadcast a " + sourceRevision.uuidString() + " first",
                                       "broadcast a " + sourceRevision.uuidString() + " third",
                                       "broadcast a " + sourceRevision.uuidString() + " fourth"}));
}

TEST(Broadcasts, AModelSwitchWithdrawsTheOfferUntilItIsOver) {
    const UUID sourceRevision = UUID::random();
    TypingRig rig({broadcastRow("a", sourceRevision)});
    const UUID before = publishedRevision(rig, "s:a");
    auto registry = rig.registryRig.registry;
    ASSERT_TRUE(rig.registryRig.pool.run([registry]() { return registry->beginModelSwitch("s:a"); }));
    rig.registryRig.recompute();
    EXPECT_FALSE(rig.registryRig.session("s:a")->broadcastRevision);
    auto refused = rig.registryRig.pool.run([registry, before]() { return registry->broadcast("hi there", "s:a", before); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<WireError>(refused.error()), SessionRegistry::recipientChanged());
    rig.registryRig.pool.run([registry]() { return registry->endModelSwitch("s:a"); });
    rig.registryRig.recompute();
    EXPECT_TRUE(rig.registryRig.session("s:a")->broadcastRevision);
    EXPECT_TRUE(rig.source->typing().empty());
}

// ---- live drafts ----

struct DraftRig : TypingRig {
    UUID instance = UUID::random();
    UUID draftID = UUID::random();

    // The rows are set once the ids above exist.
    explicit DraftRig(std::string agent = "claude") : TypingRig({}) { setRows({draftRow("a", agent)}); }
    SessionSummary draftRow(std::string id, std::string agent = "claude") {
        SessionSummary r = row(std::move(id), SessionState::idle(), Caps::sendText | Caps::sendKeys | Caps::liveDraft);
        r.agent = std::move(agent);
        r.terminalInstance = instance;
        return r;
    }
    LiveDraft draft(std::uint64_t seq, std::string text) const { return LiveDraft{draftID, instance, seq, std::move(text)}; }
    std::string typed(std::string edit) const { return "draft a " + instance.uuidString() + " " + edit; }
    std::optional<std::string> held() const {
        auto entry = drafts->entry("s:a");
        if (!entry) return std::nullopt;
        return entry->typed;
    }
};

TEST(LiveDrafts, EditsTypeOnlyTheDifferenceFromWhatWasTyped) {
    DraftRig rig;
    HelloedClient client(rig, "dev-1");
    struct Case {
        std::uint64_t seq;
        std::string text;
        std::optional<WireError> error;
        std::optional<std::string> typing;  // the edit the source was asked to type
        std::string held;                   // what the store holds afterwards
    };
    const std::vector<Case> cases = {
        {2, "hello", LiveDraftRefusal::unknownDraft(), std::nullopt, ""},
        {1, "hello", std::nullopt, "-0 +hello", "hello"},
        {1, "hello", LiveDraftRefusal::stale(), std::nullopt, "hello"},
        // Nothing changed: nothing typed, nothing audited.
        {2, "hello", std::nullopt, std::nullopt, "hello"},
        {3, "help", std::nullopt, "-2 +p", "help"},
        {4, "helps", std::nullopt, "-0 +s", "helps"},
        {5, "helo", std::nullopt, "-2 +o", "helo"},
        // Only the mirrored beginning of a draft reaches the prompt.
        {6, "helo\nworld", std::nullopt, std::nullopt, "helo"},
    };
    std::vector<std::string> expected;
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "d" + std::to_string(++n);
        SCOPED_TRACE(id);
        const Frames replies = client.exchange(clientframe::liveDraft{id, "s:a", rig.draft(c.seq, c.text)});
        EXPECT_EQ(replies, Frames{writeResult(id, c.error)}) << texts(replies);
        if (c.typing) expected.push_back(rig.typed(*c.typing));
        EXPECT_EQ(rig.held().value_or(""), c.held);
    }
    EXPECT_EQ(rig.source->typing(), expected);
    EXPECT_EQ(rig.auditLines(), (std::vector<AuditEntry>{
                                    line("s:a", AuditKind::liveDraft, 0, "stalePrompt"),
                                    line("s:a", AuditKind::liveDraft, 5, "requested", "backspaces 0"),
                                    line("s:a", AuditKind::liveDraft, 5, "ok", "backspaces 0"),
                                    line("s:a", AuditKind::liveDraft, 0, "stalePrompt"),
                                    line("s:a", AuditKind::liveDraft, 1, "requested", "backspaces 2"),
                                    line("s:a", AuditKind::liveDraft, 1, "ok", "backspaces 2"),
                                    line("s:a", AuditKind::liveDraft, 1, "requested", "backspaces 0"),
                                    line("s:a", AuditKind::liveDraft, 1, "ok", "backspaces 0"),
                                    line("s:a", AuditKind::liveDraft, 1, "requested", "backspaces 2"),
                                    line("s:a", AuditKind::liveDraft, 1, "ok", "backspaces 2"),
                                }));
}

TEST(LiveDrafts, ALongDraftIsTypedTwoHundredScalarsAtATime) {
    DraftRig rig;
    HelloedClient client(rig, "dev-1");
    const std::string text(450, 'w');
    for (std::uint64_t seq = 1; seq <= 4; ++seq)
        EXPECT_EQ(client.exchange(clientframe::liveDraft{"d" + std::to_string(seq), "s:a", rig.draft(seq, text)}),
                  Frames{writeResult("d" + std::to_string(seq))});
    EXPECT_EQ(rig.source->typing(), (V{rig.typed("-0 +" + std::string(200, 'w')), rig.typed("-0 +" + std::string(200, 'w')),
                                       rig.typed("-0 +" + std::string(50, 'w'))}));
    EXPECT_EQ(rig.held(), text);
}

TEST(LiveDrafts, RefusalsOfTheTarget) {
    struct Case {
        std::string name;
        std::function<void(DraftRig&)> arrange;
        WireError error;
    };
    const std::vector<Case> cases = {
        {"gemini row", [](DraftRig& r) { r.setRows({r.draftRow("a", "gemini")}); }, LiveDraftRefusal::unsupported()},
        {"no live draft capability",
         [](DraftRig& r) {
             auto x = r.draftRow("a");
             x.capabilities.remove(Caps::liveDraft);
             r.setRows({x});
         },
         LiveDraftRefusal::unsupported()},
        {"another terminal instance",
         [](DraftRig& r) {
             auto x = r.draftRow("a");
             x.terminalInstance = UUID::random();
             r.setRows({x});
         },
         LiveDraftRefusal::stale()},
        {"agent working on a permission",
         [](DraftRig& r) {
             auto x = r.draftRow("a");
             x.state = SessionState::needsYou(NeedsYouReason::permission);
             r.setRows({x});
         },
         LiveDraftRefusal::waiting()},
        {"row gone", [](DraftRig& r) { r.setRows({}); }, LiveDraftRefusal::stale()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DraftRig rig;
        c.arrange(rig);
        HelloedClient client(rig, "dev-1");
        EXPECT_EQ(client.exchange(clientframe::liveDraft{"d1", "s:a", rig.draft(1, "hi")}),
                  Frames{writeResult("d1", c.error)});
        EXPECT_TRUE(rig.source->typing().empty());
        // Nothing reached the prompt, and the draft can go on from there.
        EXPECT_EQ(rig.held(), "");
        EXPECT_FALSE(rig.drafts->isReserved("s:a"));
        EXPECT_EQ(rig.auditLines(), (std::vector<AuditEntry>{line("s:a", AuditKind::liveDraft, 2,
                                                                  std::string(rawValue(c.error.code)), "backspaces 0")}));
    }
}

TEST(LiveDrafts, ATypingFailureKeepsOrDropsTheTypedTextByWhetherKeysWereSent) {
    DraftRig rig;
    HelloedClient client(rig, "dev-1");
    ASSERT_EQ(client.exchange(clientframe::liveDraft{"d1", "s:a", rig.draft(1, "abc")}), Frames{writeResult("d1")});
    const WireError nothing(WireErrorCode::refused, "Review the terminal on the Mac before typing.", true);
    rig.source->failDrafts(SourceFailure(nothing));
    EXPECT_EQ(client.exchange(clientframe::liveDraft{"d2", "s:a", rig.draft(2, "abcd")}),
              Frames{writeResult("d2", nothing)});
    EXPECT_EQ(rig.held(), "abc");
    rig.source->failDrafts(std::nullopt);
    // The same change with a new number goes through.
    EXPECT_EQ(client.exchange(clientframe::liveDraft{"d3", "s:a", rig.draft(3, "abcd")}), Frames{writeResult("d3")});
    EXPECT_EQ(rig.held(), "abcd");

    const WireError partial(WireErrorCode::refused, "Input stopped. Check the draft on the Mac before retrying.", false);
    rig.source->failDrafts(SourceFailure(partial));
    EXPECT_EQ(client.exchange(clientframe::liveDraft{"d4", "s:a", rig.draft(4, "abcde")}),
              Frames{writeResult("d4", partial)});
    // The host no longer knows what the prompt holds.
    EXPECT_FALSE(rig.drafts->entry("s:a"));
    rig.source->failDrafts(std::nullopt);
    EXPECT_EQ(client.exchange(clientframe::liveDraft{"d5", "s:a", rig.draft(5, "abcdef")}),
              Frames{writeResult("d5", LiveDraftRefusal::unknownDraft())});
}

TEST(LiveDrafts, OneDeviceTypesInASessionAtATime) {
    DraftRig rig;
    rig.pair("dev-2");
    HelloedClient a(rig, "dev-1");
    HelloedClient b(rig, "dev-2");
    const UUID otherDraft = UUID::random();
    const auto bDraft = [&](std::uint64_t seq, std::string text) {
        return LiveDraft{otherDraft, rig.instance, seq, std::move(text)};
    };
    ASSERT_EQ(a.exchange(clientframe::liveDraft{"a1", "s:a", rig.draft(1, "from a")}), Frames{writeResult("a1")});
    rig.clock->advance(59s);
    EXPECT_EQ(b.exchange(clientframe::liveDraft{"b1", "s:a", bDraft(1, "from b")}),
              Frames{writeResult("b1", LiveDraftRefusal::otherDevice())});
    rig.clock->advance(2s);
    EXPECT_EQ(b.exchange(clientframe::liveDraft{"b2", "s:a", bDraft(1, "from b")}), Frames{writeResult("b2")});
    EXPECT_EQ(rig.drafts->entry("s:a")->device, "dev-2");
    // A's next edit is now another device's turn to wait for.
    EXPECT_EQ(a.exchange(clientframe::liveDraft{"a2", "s:a", rig.draft(2, "from a!")}),
              Frames{writeResult("a2", LiveDraftRefusal::otherDevice())});

    // Once B is unpaired, A may type at once and B's drafts are gone.
    rig.revoke("dev-2");
    EXPECT_EQ(a.exchange(clientframe::liveDraft{"a3", "s:a", rig.draft(1, "from a")}), Frames{writeResult("a3")});
    EXPECT_EQ(rig.drafts->entry("s:a")->device, "dev-1");
}

TEST(LiveDrafts, SubmittingCompletesThePromptOrSendsTheWholeText) {
    struct Case {
        std::string name;
        std::string typedFirst;  // empty: no live edit before the submission
        std::string submitted;
        bool typedFlag;
        V typing;         // live-draft keys of the submission
        V sends;          // ordinary sends of the submission
        std::optional<WireError> error;
    };
    const std::vector<Case> cases = {
        {"completes with enter", "hel", "hello", true, {"-0 +lo enter"}, {}, std::nullopt},
        {"deletes what the user removed", "hello world", "hello", true, {"-6 + enter"}, {}, std::nullopt},
        {"erases and sends a text that is not mirrored", "two", "two\nlines", true, {"-3 +"}, {"text a two\nlines"},
         std::nullopt},
        {"erases and sends what needs too much typing", "x", "x" + std::string(300, 'y'), true, {"-1 +"},
         {"text a x" + std::string(300, 'y')}, std::nullopt},
        {"sends plainly when nothing was typed", "", "plain", false, {}, {"text a plain"}, std::nullopt},
        {"refuses when the host lost what it typed", "", "lost", true, {}, {}, LiveDraftRefusal::lostTrack()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DraftRig rig;
        HelloedClient client(rig, "dev-1");
        std::uint64_t seq = 1;
        if (!c.typedFirst.empty()) {
            ASSERT_EQ(client.exchange(clientframe::liveDraft{"d1", "s:a", rig.draft(seq++, c.typedFirst)}),
                      Frames{writeResult("d1")});
        }
        const std::size_t typedBefore = rig.source->typing().size();
        EXPECT_EQ(client.exchange(clientframe::submitLiveDraft{"s1", "s:a", rig.draft(seq, c.submitted), c.typedFlag,
                                                               false}),
                  Frames{writeResult("s1", c.error)});
        const auto typing = rig.source->typing();
        V keys(typing.begin() + static_cast<std::ptrdiff_t>(typedBefore), typing.end());
        V expectedKeys;
        for (const auto& k : c.typing) expectedKeys.push_back(rig.typed(k));
        EXPECT_EQ(keys, expectedKeys);
        EXPECT_EQ(rig.source->calls(), c.sends);
        EXPECT_FALSE(rig.drafts->entry("s:a"));
        EXPECT_FALSE(rig.drafts->isReserved("s:a"));
        const auto lines = rig.auditLines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), line("s:a", AuditKind::sendText, static_cast<std::int64_t>(c.submitted.size()),
                                     c.error ? std::string(rawValue(c.error->code)) : "ok", "live draft"));
    }
}

TEST(LiveDrafts, ASendThatFailsAfterTheEraseLeavesAnEmptyPromptToResendFrom) {
    DraftRig rig;
    HelloedClient client(rig, "dev-1");
    ASSERT_EQ(client.exchange(clientframe::liveDraft{"d1", "s:a", rig.draft(1, "two")}), Frames{writeResult("d1")});
    rig.source->failWrites(SourceFailure(SourceError::commandFailed("gone")));
    EXPECT_EQ(client.exchange(clientframe::submitLiveDraft{"s1", "s:a", rig.draft(2, "two\nlines"), true, false}),
              Frames{writeResult("s1", WireError(WireErrorCode::refused,
                                                 "Draft editing keys were sent. Check the session before sending again.",
                                                 false))});
    EXPECT_EQ(rig.held(), "");
    rig.source->failWrites(std::nullopt);
    EXPECT_EQ(client.exchange(clientframe::submitLiveDraft{"s2", "s:a", rig.draft(3, "two\nlines"), true, false}),
              Frames{writeResult("s2")});
    // One erase in all; the second submission only sent the text.
    EXPECT_EQ(rig.source->typing(), (V{rig.typed("-0 +two"), rig.typed("-3 +")}));
    EXPECT_EQ(rig.source->calls(), (V{"text a two\nlines", "text a two\nlines"}));
}

TEST(LiveDrafts, ASubmissionForAChangedTerminalIsSentTheOrdinaryWay) {
    DraftRig rig;
    HelloedClient client(rig, "dev-1");
    ASSERT_EQ(client.exchange(clientframe::liveDraft{"d1", "s:a", rig.draft(1, "hel")}), Frames{writeResult("d1")});
    auto moved = rig.draftRow("a");
    moved.terminalInstance = UUID::random();
    rig.setRows({moved});
    EXPECT_EQ(client.exchange(clientframe::submitLiveDraft{"s1", "s:a", rig.draft(2, "hello"), true, false}),
              Frames{writeResult("s1")});
    EXPECT_EQ(rig.source->typing(), V{rig.typed("-0 +hel")});
    EXPECT_EQ(rig.source->calls(), V{"text a hello"});
}

TEST(LiveDrafts, SubmittingWithAnInterruptEscapesAWorkingAgentFirst) {
    DraftRig rig;
    HelloedClient client(rig, "dev-1");
    ASSERT_EQ(client.exchange(clientframe::liveDraft{"d1", "s:a", rig.draft(1, "hel")}), Frames{writeResult("d1")});
    auto working = rig.draftRow("a");
    working.state = SessionState::working();
    rig.setRows({working});
    rig.source->onKey([&rig] { rig.source->setRows({rig.draftRow("a")}); });
    EXPECT_EQ(rig.exchangeAdvancing(client, clientframe::submitLiveDraft{"s1", "s:a", rig.draft(2, "hello"), true, true}),
              Frames{writeResult("s1")});
    EXPECT_EQ(rig.source->calls(), V{"key a"});
    EXPECT_EQ(rig.source->typing(), (V{rig.typed("-0 +hel"), rig.typed("-0 +lo enter")}));
    const auto lines = rig.auditLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], line("s:a", AuditKind::interrupt, 0, "ok"));
}

}  // namespace
}  // namespace nuvik::host
