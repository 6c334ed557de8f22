#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Registry/CoverageTestSource.hpp"
#include "Registry/RegistryRig.hpp"
#include "Resume/ResumeClaim.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {

using testing::CoverageTestSource;
using testing::RegistryRig;
using testing::TemporaryDirectory;
using testing::sourceRow;

const std::string alreadyResuming = "Already resuming this conversation. Check the inbox.";
const std::string alreadyLive = "This conversation is already live. Check the inbox.";
const std::string cannotVerify = "Can't verify running conversations. Try again after the next scan.";
const std::string cannotCancel = "This resume can no longer be cancelled. Check the inbox.";

const std::string conversationText = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";

ResumeConversation claudeConversation() { return *resumeConversation(StartAgent::claude, conversationText); }

SessionSummary agentRow(std::string id, std::string agent, std::optional<std::string> conversation) {
    auto row = sourceRow(std::move(id));
    row.agent = std::move(agent);
    row.agentSessionID = std::move(conversation);
    return row;
}

std::optional<WireError> refusalOf(const SourceFailure& failure) {
    if (const auto* wire = std::get_if<WireError>(&failure)) return *wire;
    return std::nullopt;
}

// A registry, optionally with a state directory, and one complete source.
struct ClaimsRig {
    TemporaryDirectory dir;
    std::filesystem::path state = std::filesystem::path(dir.path()) / "state";
    std::unique_ptr<RegistryRig> rig;
    std::shared_ptr<CoverageTestSource> source;

    explicit ClaimsRig(bool persistent = true) {
        std::filesystem::create_directories(state);
        reopen(persistent);
    }
    // A new registry over the same folder, as after a host restart.
    void reopen(bool persistent = true) {
        SessionRegistry::Options options;
        if (persistent) options.stateDirectory = state;
        rig.reset();
        rig = std::make_unique<RegistryRig>(std::move(options));
        source = std::make_shared<CoverageTestSource>("agents");
        rig->pool.run([r = rig->registry, s = source]() { return r->register_(s); });
        rig->refreshAll();
    }
    std::filesystem::path file() const { return state / "resume-claims.json"; }

    SourceResult<void> check(ResumeConversation c = claudeConversation()) {
        return rig->pool.run([r = rig->registry, c]() { return r->checkResumeAvailability(c); });
    }
    SourceResult<UUID> claim(ResumeConversation c = claudeConversation()) {
        return rig->pool.run([r = rig->registry, c]() { return r->claimResume(c); });
    }
    SourceResult<void> finish(UUID id, bool failed, ResumeConversation c = claudeConversation()) {
        return rig->pool.run([r = rig->registry, c, id, failed]() { return r->finishResumeStart(c, id, failed); });
    }
    SourceResult<void> cancel(UUID id) {
        return rig->pool.run([r = rig->registry, id]() { return r->cancelResumeClaim(id); });
    }
    void show(std::vector<SessionSummary> rows, CoverageTestSource::Evidence evidence = {}) {
        source->setRows(std::move(rows));
        source->setEvidence(std::move(evidence));
        rig->refreshAll();
    }
};

// The refusal's message and offered claim; "ok" when the call passed.
template <class T> std::string outcome(const SourceResult<T>& result) {
    if (result) return "ok";
    auto wire = refusalOf(result.error());
    if (!wire) return "failure";
    return wire->message + (wire->resumeClaimToCancel ? " [cancellable]" : "");
}

TEST(ResumeConversationKey, OnlyAHyphenatedUUIDMakesAKey) {
    struct Case {
        std::optional<std::string> id;
        bool key;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, false},
                                           {"", false},
                                           {"session-1", false},
                                           {"6f1c2a9e3b4d4e5f8a7b9c0d1e2f3a4b", false},
                                           {"{6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b}", false},
                                           {"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4", false},
                                           {"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b", true},
                                           {"6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B", true}}) {
        const auto key = resumeConversation(StartAgent::codex, c.id);
        EXPECT_EQ(key.has_value(), c.key) << c.id.value_or("(none)");
        if (key) {
            EXPECT_EQ(key->id, claudeConversation().id);
        }
    }
}

TEST(ResumeClaims, ASecondResumeIsRefusedAndOffersTheClaimOnlyOnceStaleAndLaunched) {
    ClaimsRig claims;
    EXPECT_EQ(outcome(claims.check()), "ok");
    auto first = claims.claim();
    ASSERT_TRUE(first);
    EXPECT_EQ(outcome(claims.claim()), alreadyResuming);
    EXPECT_EQ(outcome(claims.check()), alreadyResuming);

    // Old, but its launch still runs: nothing to cancel.
    claims.rig->setClock(31);
    EXPECT_EQ(outcome(claims.check()), alreadyResuming);
    EXPECT_EQ(outcome(claims.cancel(*first)), cannotCancel);

    ASSERT_TRUE(claims.finish(*first, false));
    auto refused = claims.check();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refusalOf(refused.error())->resumeClaimToCancel, *first);
    EXPECT_EQ(refusalOf(refused.error())->code, WireErrorCode::refused);

    auto cancelled = claims.cancel(*first);
    EXPECT_TRUE(cancelled) << outcome(cancelled);
    EXPECT_EQ(outcome(claims.check()), "ok");
    auto again = claims.claim();
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *first);
}

TEST(ResumeClaims, CancelRefusesUnknownYoungAndLaunchingClaims) {
    ClaimsRig claims;
    auto launched = claims.claim();
    ASSERT_TRUE(launched);
    ASSERT_TRUE(claims.finish(*launched, false));
    auto other = *resumeConversation(StartAgent::codex, "11111111-2222-4333-8444-555555555555");
    auto launching = claims.claim(other);
    ASSERT_TRUE(launching);

    struct Case {
        std::string name;
        std::int64_t clock;
        UUID id;
    };
    for (const auto& c : std::vector<Case>{{"unknown id", 100, UUID::random()},
                                           {"younger than 30 seconds", 29, *launched},
                                           {"launch still running", 100, *launching}}) {
        claims.rig->setClock(c.clock);
        auto result = claims.cancel(c.id);
        ASSERT_FALSE(result) << c.name;
        auto wire = refusalOf(result.error());
        ASSERT_TRUE(wire) << c.name;
        EXPECT_EQ(wire->code, WireErrorCode::stalePrompt) << c.name;
        EXPECT_EQ(wire->message, cannotCancel) << c.name;
    }
    // Exactly at the moment the claim may go.
    claims.rig->setClock(30);
    EXPECT_TRUE(claims.cancel(*launched));
}

TEST(ResumeClaims, AFailedLaunchReleasesOnlyItsOwnClaim) {
    ClaimsRig claims;
    auto first = claims.claim();
    ASSERT_TRUE(first);
    // A stale id leaves the current claim alone.
    ASSERT_TRUE(claims.finish(UUID::random(), true));
    EXPECT_EQ(outcome(claims.check()), alreadyResuming);
    ASSERT_TRUE(claims.finish(*first, true));
    EXPECT_EQ(outcome(claims.check()), "ok");
    EXPECT_EQ(testing::readFile(claims.file()), "[]");
}

TEST(ResumeClaims, RunningConversationsAndUnverifiableScansRefuse) {
    const auto mine = claudeConversation();
    const auto otherText = std::string("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    const auto other = *resumeConversation(StartAgent::claude, otherText);
    auto upper = conversationText;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto ended = agentRow("ended", "claude", conversationText);
    ended.rezozeResume = RezozeResumeOffer{std::string(64, 'a'), "claude --resume"};

    struct Case {
        std::string name;
        std::vector<SessionSummary> rows;
        CoverageTestSource::Evidence evidence;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"nothing runs", {agentRow("a", "claude", otherText)}, {}, "ok"},
        {"a row runs it, written in upper case", {agentRow("a", "claude", upper)}, {}, alreadyLive},
        {"a codex row with that id is another conversation", {agentRow("a", "codex", conversationText)}, {}, "ok"},
        {"an ended keeper program is not running", {ended}, {}, "ok"},
        {"a process runs it", {}, {true, false, {{7, mine}}, {}}, alreadyLive},
        {"a claude row without a usable id", {agentRow("a", "claude", "not-a-uuid")}, {}, cannotVerify},
        {"a claude row without any id", {agentRow("a", "claude", std::nullopt)}, {}, cannotVerify},
        {"a codex row without an id says nothing of claude", {agentRow("a", "codex", std::nullopt)}, {}, "ok"},
        {"an incomplete scan", {}, {false, false, {}, {}}, cannotVerify},
        {"an unmatched process", {}, {true, false, {{7, other}}, {8}}, cannotVerify},
        {"a process unmatched here but matched too", {}, {true, false, {{7, other}}, {7}}, "ok"},
    };
    for (const auto& c : cases) {
        ClaimsRig claims(false);
        claims.show(c.rows, c.evidence);
        EXPECT_EQ(outcome(claims.check(mine)), c.expected) << c.name;
        EXPECT_EQ(outcome(claims.claim(mine)), c.expected == "ok" ? "ok" : c.expected) << c.name;
    }
}

TEST(ResumeClaims, EverySourceMustHaveFinishedACompleteScan) {
    ClaimsRig claims(false);
    // Registered, but its first discovery failed: no inventory.
    auto failing = std::make_shared<CoverageTestSource>("late");
    failing->script({std::nullopt, nullptr});
    claims.rig->pool.run([r = claims.rig->registry, failing]() { return r->register_(failing); });
    claims.rig->pool.run([r = claims.rig->registry, failing]() { return r->load(failing); });
    EXPECT_EQ(outcome(claims.check()), cannotVerify);
    claims.rig->refreshAll();
    EXPECT_EQ(outcome(claims.check()), "ok");

    // A removed source can only be vouched for by a scan of every process.
    claims.rig->pool.run([r = claims.rig->registry]() { return r->remove("late"); });
    claims.rig->refreshAll();
    EXPECT_EQ(outcome(claims.check()), cannotVerify);
    claims.show({}, {true, true, {}, {}});
    EXPECT_EQ(outcome(claims.check()), "ok");
}

TEST(ResumeClaims, ASeenConversationDropsItsClaimButAnEndedProgramDoesNot) {
    ClaimsRig claims;
    auto claim = claims.claim();
    ASSERT_TRUE(claim);
    ASSERT_TRUE(claims.finish(*claim, false));

    auto ended = agentRow("ended", "claude", conversationText);
    ended.rezozeResume = RezozeResumeOffer{std::string(64, 'b'), "claude --resume"};
    claims.show({ended});
    EXPECT_EQ(outcome(claims.check()), alreadyResuming);
    EXPECT_NE(testing::readFile(claims.file()), "[]");

    claims.show({agentRow("live", "claude", conversationText)});
    EXPECT_EQ(outcome(claims.check()), alreadyLive);
    EXPECT_EQ(testing::readFile(claims.file()), "[]");
    // The conversation ends: it may be resumed again.
    claims.show({});
    EXPECT_EQ(outcome(claims.check()), "ok");
}

TEST(ResumeClaims, AProcessSeenRunningTheConversationAlsoDropsItsClaim) {
    ClaimsRig claims;
    auto claim = claims.claim();
    ASSERT_TRUE(claim);
    claims.show({}, {true, false, {{42, claudeConversation()}}, {}});
    EXPECT_EQ(testing::readFile(claims.file()), "[]");
    EXPECT_EQ(outcome(claims.check()), alreadyLive);
}

TEST(ResumeClaims, ClaimsOutliveARestartAndBecomeCancellable) {
    ClaimsRig claims;
    auto claim = claims.claim();
    ASSERT_TRUE(claim);
    const auto bytes = testing::readFile(claims.file());
    auto document = nlohmann::json::parse(bytes);
    ASSERT_EQ(document.size(), 2u);
    EXPECT_EQ(document[0].dump(), R"({"agent":"claude","id":")" + claudeConversation().id.uuidString() + R"("})");
    EXPECT_EQ(document[1]["id"], claim->uuidString());
    // Whole seconds of the rig's clock, counted from 2001, plus the 30 s.
    EXPECT_DOUBLE_EQ(document[1]["cancelAfter"].get<double>(), 1'800'000'000.0 - 978'307'200.0 + 30.0);
    EXPECT_EQ(std::filesystem::status(claims.file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The launch that ran before the restart is forgotten, so only age matters.
    claims.reopen();
    auto young = claims.check();
    EXPECT_EQ(outcome(young), alreadyResuming);
    claims.rig->setClock(30);
    auto stale = claims.check();
    ASSERT_FALSE(stale);
    EXPECT_EQ(refusalOf(stale.error())->resumeClaimToCancel, *claim);
    EXPECT_TRUE(claims.cancel(*claim));

    // Without a state directory nothing reaches the disk.
    claims.reopen(false);
    std::filesystem::remove(claims.file());
    ASSERT_TRUE(claims.claim());
    EXPECT_FALSE(std::filesystem::exists(claims.file()));
}

TEST(ResumeClaims, AnUnreadableFileBlocksResumesAndCancelsUntilRemoved) {
    const auto key = R"({"agent":"claude","id":"6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B"})";
    const auto claim = R"({"cancelAfter":10,"id":"0a1b2c3d-0000-4000-8000-000000000001"})";
    struct Case {
        std::string name;
        std::string content;
        bool readable;
    };
    const std::vector<Case> cases = {
        {"empty array", "[]", true},
        {"a pair, keys in any order, lower case", std::string("[") + key + "," + claim + "]", true},
        {"odd length", std::string("[") + key + "]", false},
        {"not JSON", "[{", false},
        {"an object", "{}", false},
        {"unknown agent", R"([{"agent":"gemini","id":"6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B"},)" + std::string(claim) + "]", false},
        {"a date that is a string", std::string("[") + key + R"(,{"cancelAfter":"10","id":"0a1b2c3d-0000-4000-8000-000000000001"}])", false},
        {"a claim id that is no UUID", std::string("[") + key + R"(,{"cancelAfter":10,"id":"x"}])", false},
        {"a missing key", std::string("[") + key + R"(,{"id":"0a1b2c3d-0000-4000-8000-000000000001"}])", false},
    };
    for (const auto& c : cases) {
        ClaimsRig claims;
        std::ofstream(claims.file(), std::ios::trunc) << c.content;
        // The registry reads the file once, at its first need.
        claims.reopen();
        auto checked = claims.check();
        auto cancelled = claims.cancel(*UUID::parse("0a1b2c3d-0000-4000-8000-000000000001"));
        if (c.readable) {
            EXPECT_NE(outcome(checked), "failure") << c.name;
            continue;
        }
        ASSERT_FALSE(checked) << c.name;
        EXPECT_FALSE(refusalOf(checked.error())) << c.name << ": a file failure is no refusal";
        ASSERT_FALSE(cancelled) << c.name;
        EXPECT_FALSE(refusalOf(cancelled.error())) << c.name;
        // Publishing leaves the broken file alone.
        claims.show({agentRow("live", "claude", conversationText)});
        EXPECT_EQ(testing::readFile(claims.file()), c.content) << c.name;
        std::filesystem::remove(claims.file());
        EXPECT_EQ(outcome(claims.check()), alreadyLive) << c.name;
    }
}

TEST(ResumeClaims, AClaimFromTheFileBlocksUntilItsTimeThenMayBeCancelled) {
    ClaimsRig claims;
    const auto seconds = 1'800'000'000.0 - 978'307'200.0 + 5.0;
    std::ofstream(claims.file(), std::ios::trunc)
        << R"([{"id":"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b","agent":"claude"},{"id":"0A1B2C3D-0000-4000-8000-000000000001","cancelAfter":)"
        << std::to_string(seconds) << "}]";
    claims.reopen();
    const auto id = *UUID::parse("0a1b2c3d-0000-4000-8000-000000000001");
    EXPECT_EQ(outcome(claims.cancel(id)), cannotCancel);
    claims.rig->setClock(5);
    EXPECT_EQ(outcome(claims.check()), alreadyResuming + " [cancellable]");
    EXPECT_TRUE(claims.cancel(id));
    EXPECT_EQ(testing::readFile(claims.file()), "[]");
}

}  // namespace
}  // namespace nuvik::host
