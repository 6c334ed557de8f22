#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Connection/ConnectionRig.hpp"
#include "Connection/HelloedClient.hpp"
#include "Registry/RegistryTestSources.hpp"
#include "TerminalInput/TerminalInputCheck.hpp"

namespace nuvik::host {
namespace {
using namespace std::chrono_literals;
using testing::at;
using testing::ConnectionRig;
using testing::errorFrame;
using testing::HelloedClient;
using testing::sourceRow;
using testing::writeResult;
using V = std::vector<std::string>;
using Caps = SessionCapabilities;

const Date auditTime = *DateCoding::parse("2026-01-05T09:30:00Z");

AuditEntry line(std::string device, std::string session, AuditKind kind, std::int64_t bytes, std::string result,
                std::optional<std::string> detail = std::nullopt) {
    return AuditEntry{auditTime, std::move(device), std::move(session), kind, bytes, std::move(result),
                      std::move(detail)};
}

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

std::string tooLongText() { return std::string(32'769, 'x'); }

TEST(FrameDispatch, FramesOfFeaturesThisHostLacksAreAnsweredOnceAndNeverAudited) {
    ConnectionRig rig;
    rig.pair("dev-1");
    rig.registryRig.add("s", {sourceRow("a", at(1), SessionState::idle(), Caps::sendText | Caps::sendKeys)});
    rig.registryRig.refreshAll();
    HelloedClient client(rig, "dev-1");

    const WireError notYet(WireErrorCode::notSupported, "This host does not handle that request yet.");
    const WireError settings(WireErrorCode::notSupported, "This host cannot change its settings from the phone");
    const WireError groups(WireErrorCode::notSupported, "This connection has not negotiated inbox groups");
    const WireError models(WireErrorCode::notSupported, "This host does not report local models.");
    struct Case {
        ClientFrame frame;
        std::vector<ServerFrame> replies;
    };
    const std::vector<Case> cases = {
        // Starts, changes, and their writes: a commit is not audited as done.
        {clientframe::readStartOptions{"r1", "repo", "/tmp"}, {writeResult("r1", notYet)}},
        // A malformed keeper resume is answered before anything is admitted.
        {clientframe::resumeRezoze{"r2", "s:a", "rev"},
         {writeResult("r2", WireError(WireErrorCode::refused, "This saved resume is no longer available."))}},
        {clientframe::readChanges{"r3", "s:a"}, {writeResult("r3", notYet)}},
        {clientframe::commit{"r4", "s:a", "fix", {"a.txt"}, false}, {writeResult("r4", notYet)}},
        {clientframe::push{"r5", "s:a", true}, {writeResult("r5", notYet)}},
        {clientframe::readBranchDiff{"r6", "s:a"}, {writeResult("r6", notYet)}},
        // Reader requests.
        {clientframe::deleteAgentSearchIndex{"r12"}, {writeResult("r12", notYet)}},
        {clientframe::readApprovalPage{"r13", "s:a", "p1", std::string(64, 'a'), 0},
         {writeResult("r13", WireError(WireErrorCode::stalePrompt, "That prompt is no longer open"))}},
        {clientframe::readTerminalHistory{"r14", "s:a", std::nullopt},
         {writeResult("r14", WireError(WireErrorCode::notSupported, "This session does not support that"))}},
        // Device requests.
        {clientframe::requestTestPush{"r15"}, {writeResult("r15", notYet)}},
        // Without a repository catalog there is no logo to give.
        {clientframe::readRepoLogo{"r16", "repo"},
         {writeResult("r16", WireError(WireErrorCode::notSupported, "No logo for this repository"))}},
        {clientframe::listGroups{"r17"}, {writeResult("r17", groups)}},
        {clientframe::deleteGroup{"r18", UUID::random()}, {writeResult("r18", groups)}},
        {clientframe::readSettings{"r19"}, {writeResult("r19", settings)}},
        {clientframe::restartHost{"r20"}, {writeResult("r20", settings)}},
        {clientframe::revokeDevice{"r21", "dev-1"}, {writeResult("r21", settings)}},
        {clientframe::readLocalModels{"r22"}, {writeResult("r22", models)}},
        {clientframe::readLocalModels{"r23"}, {writeResult("r23", models)}},
        // Without a request id there is nobody to answer.
        {clientframe::viewing{"s:a", std::nullopt}, {}},
        {clientframe::unsubscribe{"s:never"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.frame.caseName()));
        EXPECT_EQ(client.exchange(c.frame), c.replies);
    }
    EXPECT_TRUE(rig.auditLines().empty());
    // The frames left nothing behind: a real write is still admitted.
    EXPECT_EQ(client.exchange(clientframe::sendText{"t1", "s:a", "hi"}), std::vector<ServerFrame>{writeResult("t1")});
}

TEST(FrameDispatch, RepliesEchoTheFirst128CharactersOfTheRequestId) {
    ConnectionRig rig;
    rig.pair("dev-1");
    HelloedClient client(rig, "dev-1");
    const std::string longId = repeated("e\u0301", 130);
    const std::string cutId = repeated("e\u0301", 128);
    EXPECT_EQ(client.exchange({clientframe::readLocalModels{longId}, clientframe::readSettings{longId},
                               clientframe::sizeControl{longId, "s:a", SizeOwner{}, SizeActionRelease{}}}),
              (std::vector<ServerFrame>{
                  writeResult(cutId, WireError(WireErrorCode::notSupported, "This host does not report local models.")),
                  writeResult(cutId, WireError(WireErrorCode::notSupported,
                                               "This host cannot change its settings from the phone")),
                  writeResult(cutId, WireError(WireErrorCode::refused,
                                               "Size control refused. Check the paired device and shell opt-in.")),
              }));
}

TEST(FrameDispatch, SendTextTypesIntoTheSessionUpToTheComposerLimit) {
    ConnectionRig rig;
    rig.pair("dev-1");
    auto source = rig.registryRig.add("s", {sourceRow("a", at(1)), sourceRow("b", at(1))});
    rig.registryRig.refreshAll();
    HelloedClient client(rig, "dev-1");

    // Characters, not bytes or code points: each of these is one character.
    const std::string longest = repeated("e\u0301", 32'768);
    const std::string tooLong = longest + "x";
    const WireError tooLarge(WireErrorCode::tooLarge, "Text is longer than 32768 characters", true);
    EXPECT_EQ(client.exchange(clientframe::sendText{"t1", "s:a", "héllo"}), std::vector<ServerFrame>{writeResult("t1")});
    EXPECT_EQ(client.exchange(clientframe::sendText{"t2", "s:a", longest}), std::vector<ServerFrame>{writeResult("t2")});
    EXPECT_EQ(client.exchange(clientframe::sendText{"t3", "s:a", tooLong}),
              std::vector<ServerFrame>{writeResult("t3", tooLarge)});
    // The registry's refusal of a session it does not know, marked as nothing sent.
    EXPECT_EQ(client.exchange(clientframe::sendText{"t4", "s:zz", "hi"}),
              std::vector<ServerFrame>{
                  writeResult("t4", WireError(WireErrorCode::unknownSession, "No such session", true))});

    EXPECT_EQ(source->calls(), (V{"text a héllo", "text a " + longest}));
    EXPECT_EQ(rig.auditLines(), (std::vector<AuditEntry>{
                                    line("dev-1", "s:a", AuditKind::sendText, 6, "requested"),
                                    line("dev-1", "s:a", AuditKind::sendText, 6, "ok"),
                                    line("dev-1", "s:a", AuditKind::sendText, 98'304, "requested"),
                                    line("dev-1", "s:a", AuditKind::sendText, 98'304, "ok"),
                                    line("dev-1", "s:a", AuditKind::sendText, 98'305, "requested"),
                                    line("dev-1", "s:a", AuditKind::sendText, 98'305, "tooLarge"),
                                    line("dev-1", "s:zz", AuditKind::sendText, 2, "requested"),
                                    line("dev-1", "s:zz", AuditKind::sendText, 2, "unknownSession"),
                                }));
}

// Types only when the checks bound to the session pass, as a terminal source
// does between loading a reply and submitting it.
class CheckingSource final : public testing::TestSource {
public:
    using TestSource::TestSource;
    std::optional<std::string> screenText;

    boost::asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> screen(std::string sessionID) override {
        if (!screenText) co_return std::optional<ScreenSnapshot>{};
        co_return ScreenSnapshot{sessionID, 80, 24, *screenText, {}};
    }
    boost::asio::awaitable<SourceResult<void>> send(std::string text, std::string sessionID) override {
        auto verifying = TerminalInputCheck::verify(TerminalInputCheck::publicID(id(), sessionID));
        auto verified = co_await std::move(verifying);
        if (!verified) co_return verified;
        auto sending = TestSource::send(std::move(text), std::move(sessionID));
        co_return co_await std::move(sending);
    }
};

TEST(FrameDispatch, TypedTextIsCheckedAgainstTheScreenWhileItIsWritten) {
    ConnectionRig rig;
    rig.pair("dev-1");
    auto source = std::make_shared<CheckingSource>("s", std::vector<SessionSummary>{sourceRow("a", at(1))});
    rig.registryRig.pool.run([r = rig.registryRig.registry, source]() { return r->register_(source); });
    rig.registryRig.refreshAll();
    HelloedClient client(rig, "dev-1");

    // No screen to judge: the write is refused before anything is typed.
    auto refused = client.exchange(clientframe::sendText{"t1", "s:a", "hi"});
    ASSERT_EQ(refused.size(), 1u);
    const auto* result = std::get_if<serverframe::writeResult>(&refused[0]);
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(result->error.has_value());
    EXPECT_EQ(result->error->code, TerminalInputCheck::unavailable.code);
    EXPECT_TRUE(source->calls().empty());

    // A plain prompt lets the reply through.
    source->screenText = "> ";
    EXPECT_EQ(client.exchange(clientframe::sendText{"t2", "s:a", "hi"}), std::vector<ServerFrame>{writeResult("t2")});
    EXPECT_EQ(source->calls(), (V{"text a hi"}));
}

TEST(FrameDispatch, KeysReachKeeperSessionsOnlyFromTerminalDevices) {
    ConnectionRig rig;
    rig.pair("phone");
    rig.pair("desk");
    rig.config->terminalDevices = {"desk"};
    auto keeperRow = sourceRow("k", at(1), SessionState::idle(), Caps::sendText | Caps::sendKeys);
    keeperRow.source = "rezoze";
    auto keeper = rig.registryRig.add("keeper", {keeperRow});
    auto tmux = rig.registryRig.add("tmux", {sourceRow("t", at(1), SessionState::idle(), Caps::sendText | Caps::sendKeys)});
    rig.registryRig.refreshAll();
    const WireError noGrant(WireErrorCode::refused,
                            "This device may not type into keeper sessions. Add it to the host's terminal devices.",
                            true);
    {
        HelloedClient phone(rig, "phone");
        EXPECT_EQ(phone.exchange(clientframe::sendKey{"k1", "keeper:k", TerminalKey::enter, std::nullopt}),
                  std::vector<ServerFrame>{writeResult("k1", noGrant)});
        EXPECT_EQ(phone.exchange(clientframe::sendKey{"k2", "tmux:t", TerminalKey::ctrlC, std::nullopt}),
                  std::vector<ServerFrame>{writeResult("k2")});
        // Text is not a keyboard grant's business.
        EXPECT_EQ(phone.exchange(clientframe::sendText{"k3", "keeper:k", "yes"}),
                  std::vector<ServerFrame>{writeResult("k3")});
        // No row: the registry words the refusal.
        EXPECT_EQ(phone.exchange(clientframe::sendKey{"k4", "keeper:gone", TerminalKey::enter, std::nullopt}),
                  std::vector<ServerFrame>{
                      writeResult("k4", WireError(WireErrorCode::unknownSession, "No such session"))});
    }
    {
        // Granted, but keys reach keeper rows only through the keeper's own
        // keyboard, which this scripted source is not.
        HelloedClient desk(rig, "desk");
        EXPECT_EQ(desk.exchange(clientframe::sendKey{"k1", "keeper:k", TerminalKey::escape, std::nullopt}),
                  std::vector<ServerFrame>{writeResult(
                      "k1", WireError(WireErrorCode::notSupported, "This session does not support that"))});
    }
    EXPECT_EQ(keeper->calls(), V{"text k yes"});
    EXPECT_EQ(tmux->calls(), V{"key t"});
    auto lines = rig.auditLines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[1], line("phone", "keeper:k", AuditKind::sendKey, 0, "refused"));
    EXPECT_EQ(lines[9], line("desk", "keeper:k", AuditKind::sendKey, 0, "notSupported"));
}

TEST(FrameDispatch, ParkingFramesAreWritesWithTheirKindsAndDetails) {
    ConnectionRig rig;
    rig.pair("dev-1");
    rig.registryRig.add("s", {sourceRow("a", at(1)), sourceRow("w", at(1), SessionState::working()),
                              sourceRow("n", at(1), SessionState::needsYou(NeedsYouReason::input))});
    rig.registryRig.refreshAll();
    HelloedClient client(rig, "dev-1");

    const Date until = at(3600);
    const WireError busy(WireErrorCode::refused, "This session is busy again. It was not archived.");
    const WireError needsYou(WireErrorCode::refused, "This session needs you. Answer it before parking it.");
    EXPECT_EQ(client.exchange({clientframe::parkSession{"p1", "s:a", std::nullopt},
                               clientframe::unparkSession{"p2", "s:a"},
                               clientframe::unparkSession{"p3", "s:a"},  // not parked: still fine
                               clientframe::parkSession{"p4", "s:a", until},
                               clientframe::archiveSession{"p5", "s:w"},
                               clientframe::parkSession{"p6", "s:n", std::nullopt},
                               clientframe::archiveSession{"p7", "s:zz"}}),
              (std::vector<ServerFrame>{writeResult("p1"), writeResult("p2"), writeResult("p3"), writeResult("p4"),
                                        writeResult("p5", busy), writeResult("p6", needsYou),
                                        writeResult("p7", WireError(WireErrorCode::unknownSession,
                                                                    "No such session"))}));
    auto parked = rig.registryRig.session("s:a");
    ASSERT_TRUE(parked && parked->parking);

    const std::string snoozed = "snoozed until " + DateCoding::format(until);
    auto lines = rig.auditLines();
    std::vector<AuditEntry> outcomes;
    for (std::size_t i = 1; i < lines.size(); i += 2) outcomes.push_back(lines[i]);
    EXPECT_EQ(outcomes, (std::vector<AuditEntry>{
                            line("dev-1", "s:a", AuditKind::parkSession, 0, "ok", "parked"),
                            line("dev-1", "s:a", AuditKind::unparkSession, 0, "ok"),
                            line("dev-1", "s:a", AuditKind::unparkSession, 0, "ok"),
                            line("dev-1", "s:a", AuditKind::parkSession, 0, "ok", snoozed),
                            line("dev-1", "s:w", AuditKind::parkSession, 0, "refused", "archived"),
                            line("dev-1", "s:n", AuditKind::parkSession, 0, "refused", "parked"),
                            line("dev-1", "s:zz", AuditKind::parkSession, 0, "unknownSession", "archived"),
                        }));
}

TEST(FrameDispatch, CancellingAResumeClaimIsAuditedUnderItsFixedKeyAndFails) {
    ConnectionRig rig;
    rig.pair("dev-1");
    rig.pair("dev-2");
    // No claim has these ids.
    const WireError notYet(WireErrorCode::stalePrompt, "This resume can no longer be cancelled. Check the inbox.");
    const WireError limited(WireErrorCode::rateLimited, "At most 5 writes per 10 seconds per session");
    {
        HelloedClient first(rig, "dev-1");
        HelloedClient second(rig, "dev-2");
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(first.exchange(clientframe::cancelResumeClaim{"c" + std::to_string(i), UUID::random()}),
                      std::vector<ServerFrame>{writeResult("c" + std::to_string(i), notYet)});
        // The key is shared by every client: the sixth within 10 seconds is refused.
        for (int i = 4; i <= 5; ++i)
            EXPECT_EQ(second.exchange(clientframe::cancelResumeClaim{"c" + std::to_string(i), UUID::random()}),
                      std::vector<ServerFrame>{writeResult("c" + std::to_string(i), notYet)});
        EXPECT_EQ(second.exchange(clientframe::cancelResumeClaim{"c6", UUID::random()}),
                  std::vector<ServerFrame>{writeResult("c6", limited)});
    }
    auto lines = rig.auditLines();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], line("dev-1", "resume-claim", AuditKind::cancelResumeClaim, 0, "requested"));
    EXPECT_EQ(lines[1], line("dev-1", "resume-claim", AuditKind::cancelResumeClaim, 0, "stalePrompt"));
    EXPECT_EQ(lines[10], line("dev-2", "resume-claim", AuditKind::cancelResumeClaim, 0, "rateLimited"));
}

TEST(FrameDispatch, ASendReceiptRepeatsTheResultOfThisDevicesEarlierWrite) {
    ConnectionRig rig;
    rig.pair("dev-1");
    rig.pair("dev-2");
    auto source = rig.registryRig.add("s", {sourceRow("a", at(1))});
    rig.registryRig.refreshAll();
    const WireError unknown(WireErrorCode::adapterFailed, "Unknown, check the session");
    const std::string longId = repeated("x", 200);
    {
        HelloedClient client(rig, "dev-1");
        client.exchange({clientframe::sendText{"w1", "s:a", "one"}, clientframe::sendText{"w2", "s:a", tooLongText()},
                         clientframe::sendText{longId, "s:a", "two"}});
        EXPECT_EQ(client.exchange({clientframe::readSendReceipt{"q1", "w1"}, clientframe::readSendReceipt{"q2", "w2"},
                                   clientframe::readSendReceipt{"q3", longId},
                                   clientframe::readSendReceipt{"q4", "never"}}),
                  (std::vector<ServerFrame>{
                      writeResult("q1"),
                      writeResult("q2", WireError(WireErrorCode::tooLarge, "Text is longer than 32768 characters", true)),
                      writeResult("q3"), writeResult("q4", unknown)}));
    }
    {
        // Another device's request ids are not this device's.
        HelloedClient other(rig, "dev-2");
        EXPECT_EQ(other.exchange(clientframe::readSendReceipt{"q1", "w1"}),
                  std::vector<ServerFrame>{writeResult("q1", unknown)});
    }
    EXPECT_EQ(source->calls(), (V{"text a one", "text a two"}));
}

}  // namespace
}  // namespace nuvik::host
