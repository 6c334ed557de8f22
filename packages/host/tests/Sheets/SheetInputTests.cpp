// Key sheets: which rows offer one, how long an offer's revision lasts, and
// the proof of recipient and screen made before a sheet key or paste is typed.
#include <gtest/gtest.h>

#include "Connection/ConnectionRig.hpp"
#include "Connection/HelloedClient.hpp"
#include "Registry/RegistryTestSources.hpp"
#include "Sheets/SheetRecipient.hpp"
#include "TerminalInput/TerminalInputCheck.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
using testing::sourceRow;

// A source that names key-sheet recipients the test scripts and, like every
// real source, asks the bound input checks right before it types.
class SheetTestSource final : public testing::TestSource, public TerminalSheetSource {
public:
    using TestSource::TestSource;

    void setRecipient(std::optional<SheetRecipient> recipient) {
        std::lock_guard lock(mutex_);
        recipient_ = std::move(recipient);
        live_ = recipient_;
    }
    // Only the live reading changes (as after a restart not yet discovered).
    void setLiveRecipient(std::optional<SheetRecipient> recipient) {
        std::lock_guard lock(mutex_);
        live_ = std::move(recipient);
    }
    void setScreen(std::optional<std::string> screen) {
        std::lock_guard lock(mutex_);
        screen_ = std::move(screen);
    }
    std::vector<std::string> typed() const { return typed_.events(); }

    asio::awaitable<std::optional<SheetRecipient>> sheetRecipient(std::string) override {
        std::lock_guard lock(mutex_);
        co_return recipient_;
    }
    asio::awaitable<std::optional<SheetRecipient>> currentSheetRecipient(std::string) override {
        std::lock_guard lock(mutex_);
        co_return live_;
    }
    asio::awaitable<SourceResult<std::optional<std::string>>> sheetScreen(std::string) override {
        std::lock_guard lock(mutex_);
        co_return screen_;
    }
    asio::awaitable<SourceResult<std::optional<std::string>>> inputScreen(std::string) override {
        std::lock_guard lock(mutex_);
        co_return screen_;
    }
    asio::awaitable<SourceResult<void>> send(TerminalKey key, std::string rawID) override {
        auto verifying = TerminalInputCheck::verify(TerminalInputCheck::publicID(id(), rawID));
        auto verified = co_await std::move(verifying);
        if (!verified) co_return verified;
        typed_.add("key " + rawID + " " + std::string(rawValue(key)));
        co_return SourceResult<void>{};
    }
    asio::awaitable<SourceResult<void>> paste(std::string text, std::string rawID) override {
        auto verifying = TerminalInputCheck::verify(TerminalInputCheck::publicID(id(), rawID));
        auto verified = co_await std::move(verifying);
        if (!verified) co_return verified;
        typed_.add("paste " + rawID + " " + text);
        co_return SourceResult<void>{};
    }

private:
    mutable std::mutex mutex_;
    std::optional<SheetRecipient> recipient_, live_;
    std::optional<std::string> screen_ = std::string("$ ");
    testing::EventLog typed_;
};

SheetRecipient agentIn(std::int32_t pid, std::optional<std::string> nativeID = "conv-1") {
    return SheetRecipient{std::move(nativeID), std::nullopt, std::nullopt,
                          SheetForeground{pid, 34816, 1'700'000'000, 250'000, "/usr/bin/claude"}};
}

SessionSummary sheetRow(std::string rawID, SessionState state = SessionState::idle()) {
    auto row = sourceRow(std::move(rawID), Date{}, std::move(state),
                         SessionCapabilities::sendText | SessionCapabilities::sendKeys);
    row.agentSessionID = "conv-1";
    return row;
}

struct SheetFixture : ::testing::Test {
    testing::ConnectionRig rig;
    std::shared_ptr<SheetTestSource> source = std::make_shared<SheetTestSource>("shell");

    SheetFixture() {
        source->setRows({sheetRow("a")});
        source->setRecipient(agentIn(4242));
        rig.pool.run([r = rig.registryRig.registry, s = source]() { return r->register_(s); });
        rig.registryRig.refreshAll();
    }
    std::optional<UUID> revision(const std::string& id = "shell:a") {
        for (const auto& row : rig.registryRig.sessions())
            if (row.id == id) return row.keyboardRevision;
        return std::nullopt;
    }
    SourceResult<void> press(UUID revision, TerminalKey key = TerminalKey::enter, std::string id = "shell:a") {
        return rig.pool.run([r = rig.registryRig.registry, key, id, revision]() {
            return r->sheetInput(TerminalSheetInput{TerminalSheetInputKey{key}}, id, revision);
        });
    }
    static void expectChanged(const SourceResult<void>& result, const char* context = "") {
        ASSERT_FALSE(result) << context;
        const WireError error = clientError(result.error());
        EXPECT_EQ(error.code, WireErrorCode::refused) << context;
        EXPECT_EQ(error.message, "The terminal recipient or prompt changed. Reopen Keys.") << context;
        EXPECT_EQ(error.noSessionInput, true) << context;
    }
};

TEST_F(SheetFixture, OnlyRowsThatTakeSheetInputForTheirProvenRecipientOfferAKeySheet) {
    const auto offered = revision();
    ASSERT_TRUE(offered);
    struct Case {
        const char* name;
        SessionSummary row;
        std::optional<SheetRecipient> recipient;
    };
    auto noKeys = sheetRow("a");
    noKeys.capabilities = SessionCapabilities::sendText;
    auto otherConversation = sheetRow("a");
    otherConversation.agentSessionID = "conv-2";
    const std::vector<Case> cases = {
        {"waiting on a permission", sheetRow("a", SessionState::needsYou(NeedsYouReason::permission)), agentIn(4242)},
        {"waiting on a question", sheetRow("a", SessionState::needsYou(NeedsYouReason::question)), agentIn(4242)},
        {"no keys capability", noKeys, agentIn(4242)},
        {"no recipient", sheetRow("a"), std::nullopt},
        {"another agent session than the recipient's", otherConversation, agentIn(4242)},
        {"a recipient in another terminal instance",
         sheetRow("a"), SheetRecipient{"conv-1", UUID::random(), std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        source->setRows({c.row});
        source->setRecipient(c.recipient);
        rig.registryRig.refreshAll();
        EXPECT_FALSE(revision()) << c.name;
    }
    // Qualifying again: a new offer with a new revision.
    source->setRows({sheetRow("a")});
    source->setRecipient(agentIn(4242));
    rig.registryRig.refreshAll();
    const auto again = revision();
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *offered);
    // Nothing changed: the revision stays across merges and discoveries.
    rig.registryRig.refreshAll();
    rig.registryRig.recompute();
    EXPECT_EQ(revision(), again);
    // The agent restarted in the same terminal: a new revision; the old one is refused.
    source->setRecipient(agentIn(5151));
    rig.registryRig.refreshAll();
    const auto restarted = revision();
    ASSERT_TRUE(restarted);
    EXPECT_NE(*restarted, *again);
    expectChanged(press(*again), "old revision");
    EXPECT_TRUE(press(*restarted));
    EXPECT_EQ(source->typed(), std::vector<std::string>{"key a enter"});
}

TEST_F(SheetFixture, DeliveryProvesTheRecipientAndTheScreenBeforeTyping) {
    auto offered = revision();
    ASSERT_TRUE(offered);
    ASSERT_TRUE(rig.pool.run([r = rig.registryRig.registry, revision = *offered]() {
        return r->sheetInput(TerminalSheetInput{TerminalSheetInputPaste{"fix the test"}}, "shell:a", revision);
    }));
    ASSERT_TRUE(press(*offered, TerminalKey::escape));
    EXPECT_EQ(source->typed(), (std::vector<std::string>{"paste a fix the test", "key a escape"}));

    // A dialog on screen: nothing typed, the offer is gone at once, so a
    // second input on the same revision is refused before any merge.
    source->setScreen("\x1b[1mDo you want to proceed?\x1b[0m\n 1. Yes\n 2. No\n");
    expectChanged(press(*offered), "dialog on screen");
    source->setScreen("$ ");
    expectChanged(press(*offered), "offer withdrawn");
    rig.registryRig.recompute();
    const auto renewed = revision();
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, *offered);

    // The live recipient differs from the offer's: refused, offer withdrawn.
    source->setLiveRecipient(agentIn(9999));
    expectChanged(press(*renewed), "live recipient changed");
    source->setLiveRecipient(std::nullopt);
    rig.registryRig.recompute();
    expectChanged(press(*revision()), "no live recipient");
    // Unknown sessions and unknown revisions.
    source->setLiveRecipient(agentIn(4242));
    rig.registryRig.recompute();
    expectChanged(press(UUID::random()), "unknown revision");
    expectChanged(press(*revision(), TerminalKey::enter, "shell:nobody"), "unknown session");
    EXPECT_EQ(source->typed().size(), 2u);
}

TEST_F(SheetFixture, AReplacedSourceObjectMintsANewRevision) {
    const auto offered = revision();
    ASSERT_TRUE(offered);
    auto replacement = std::make_shared<SheetTestSource>("shell");
    replacement->setRows({sheetRow("a")});
    replacement->setRecipient(agentIn(4242));
    rig.pool.run([r = rig.registryRig.registry, s = replacement]() { return r->register_(s); });
    expectChanged(press(*offered), "old source object");
    rig.registryRig.refreshAll();
    const auto renewed = revision();
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, *offered);
    ASSERT_TRUE(press(*renewed));
    EXPECT_TRUE(source->typed().empty());
    EXPECT_EQ(replacement->typed().size(), 1u);
}

TEST_F(SheetFixture, TheFrameChecksTextLengthAndTheKeyboardGrantAndIsAudited) {
    rig.pair("dev-phone");
    auto keeper = std::make_shared<SheetTestSource>("rezoze");
    keeper->setRows({sheetRow("k")});
    keeper->setRecipient(agentIn(777));
    rig.pool.run([r = rig.registryRig.registry, s = keeper]() { return r->register_(s); });
    rig.registryRig.refreshAll();
    const UUID shellRevision = *revision();
    const UUID keeperRevision = *revision("rezoze:k");

    testing::HelloedClient client(rig, "dev-phone");
    auto result = [&](clientframe::sheetInput frame) -> std::optional<WireError> {
        for (const auto& reply : client.exchange(ClientFrame(frame)))
            if (const auto* written = std::get_if<serverframe::writeResult>(&reply)) return written->error;
        ADD_FAILURE() << "no writeResult";
        return std::nullopt;
    };
    const std::string longest(32'768, 'x');
    // Each write uses its own session id budget of the write gate.
    EXPECT_EQ(result({"r1", "shell:a", shellRevision, TerminalSheetInput{TerminalSheetInputPaste{longest + "y"}}}),
              WireError(WireErrorCode::tooLarge, "Text is longer than 32768 characters", true));
    EXPECT_EQ(result({"r2", "shell:a", shellRevision, TerminalSheetInput{TerminalSheetInputPaste{longest}}}),
              std::nullopt);
    EXPECT_EQ(result({"r3", "rezoze:k", keeperRevision, TerminalSheetInput{TerminalSheetInputKey{TerminalKey::enter}}}),
              WireError(WireErrorCode::refused,
                        "This device may not type into keeper sessions. Add it to the host's terminal devices.", true));
    EXPECT_EQ(result({"r4", "shell:a", UUID::random(), TerminalSheetInput{TerminalSheetInputKey{TerminalKey::tab}}}),
              WireError(WireErrorCode::refused, "The terminal recipient or prompt changed. Reopen Keys.", true));
    EXPECT_TRUE(keeper->typed().empty());
    ASSERT_EQ(source->typed().size(), 1u);

    std::vector<std::string> outcomes;
    for (const auto& entry : rig.auditLines())
        if (entry.result != AuditEntry::requested)
            outcomes.push_back(std::string(rawValue(entry.kind)) + " " + std::to_string(entry.byteCount) + " " +
                               entry.result);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"paste 32769 tooLarge", "paste 32768 ok", "sendKey 0 refused",
                                                  "sendKey 0 refused"}));
}

}  // namespace
}  // namespace nuvik::host
