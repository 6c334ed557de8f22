// The session row and the screen snapshot in their wire forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/WireTestSupport.hpp"
#include "nuvik/session/ScreenSnapshot.hpp"
#include "nuvik/session/SessionSummary.hpp"

namespace nuvik {
namespace {

using test::wire;

Date at(std::string_view text) { return DateCoding::parse(text).value(); }

SessionSummary minimalRow() {
    return SessionSummary::make("tmux:dev/1", "Fix the build", "claude", std::nullopt, "tmux", std::nullopt,
                                SessionState::idle(), StatusSource::hook, at("2026-12-17T08:30:00Z"), std::nullopt,
                                std::nullopt, std::nullopt, SessionCapabilities{SessionCapabilities::readScreen},
                                std::nullopt, std::nullopt);
}

const std::string minimalJSON =
    R"({"agent":"claude","capabilities":1,"id":"tmux:dev/1","source":"tmux","state":{"idle":{}},)"
    R"("statusSource":"hook","title":"Fix the build","updatedAt":"2026-12-17T08:30:00Z"})";

SessionSummary fullRow() {
    SessionSummary row = SessionSummary::make(
        "tmux:dev/1", "Fix the build", "claude", "5d0c6c1e-agent", "tmux", "/home/u/src/app",
        SessionState::needsYou(NeedsYouReason::permission), StatusSource::hook, at("2026-12-17T08:30:00Z"),
        "/home/u/src/app", "main", "Run the tests?", SessionCapabilities(0x1F00FF),
        PermissionRequest::make("perm-1", PermissionRequest::Kind::toolUse, "Bash", "Run make", "make test",
                                {"Yes", "No"}, at("2026-12-17T08:29:00Z")),
        "tmux:dev/0");
    row.terminalInstance = UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    row.rezozeResume = RezozeResumeOffer{"r1", "claude --resume x"};
    row.codexConversationScope = UUID::parse("11111111-2222-4333-8444-555555555555");
    row.repositoryAttachmentTarget = RepositoryAttachmentTarget{"/home/u/src/app", "id-1", std::nullopt};
    row.broadcastRevision = UUID::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    row.queueReview = QueueReview{UUID::parse("6f1c2a4e-90ab-4cde-8f12-3456789abcde").value(), Data::fromString("d")};
    row.keyboardRevision = UUID::parse("22222222-2222-4333-8444-555555555555");
    row.inboxRow = InboxRow{at("2026-12-17T08:29:30Z"), "Waiting", std::nullopt};
    SubagentSummary sub;
    sub.id = "sub-1";
    sub.title = "Search";
    sub.status = SubagentSummary::Status::running;
    row.subagents = std::vector<SubagentSummary>{sub};
    row.model = SessionModel{"opus", "high", std::nullopt, std::nullopt};
    row.parking = SessionParking{at("2026-12-17T08:00:00Z"), std::nullopt};
    return row;
}

TEST(SessionSummary, MinimalRowWritesTheEightRequiredKeysOnly) {
    EXPECT_EQ(wire(minimalRow()), minimalJSON);
    auto back = WireCoding::decoder().decode<SessionSummary>(minimalJSON);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, minimalRow());
}

TEST(SessionSummary, FullRowCodesEveryFieldUnderItsKey) {
    const SessionSummary row = fullRow();
    const std::string text = wire(row);
    auto object = nlohmann::json::parse(text);
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "agent", "agentSessionID", "branch", "broadcastRevision", "capabilities", "codexConversationScope",
                        "cwd", "id", "inboxRow", "keyboardRevision", "model", "parentSessionId", "parking",
                        "pendingPermission", "preview", "queueReview", "repoRoot", "repositoryAttachmentTarget",
                        "rezozeResume", "source", "state", "statusSource", "subagents", "terminalInstance", "title",
                        "updatedAt"}));
    EXPECT_EQ(object["capabilities"], 0x1F00FF);
    EXPECT_EQ(object["state"].dump(), R"({"needsYou":{"reason":"permission"}})");
    EXPECT_EQ(object["terminalInstance"], "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(object["parking"].dump(), R"({"since":"2026-12-17T08:00:00Z"})");
    EXPECT_EQ(object["inboxRow"].dump(), R"({"activityLine":"Waiting","lastActivityAt":"2026-12-17T08:29:30Z"})");
    EXPECT_EQ(object["rezozeResume"].dump(), R"({"command":"claude --resume x","revision":"r1"})");

    auto back = WireCoding::decoder().decode<SessionSummary>(text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, row);
}

TEST(SessionSummary, EmptySubagentsDifferFromAbsent) {
    SessionSummary withEmpty = minimalRow();
    withEmpty.subagents = std::vector<SubagentSummary>{};
    EXPECT_NE(withEmpty, minimalRow());
    EXPECT_NE(wire(withEmpty), wire(minimalRow()));
    EXPECT_NE(wire(withEmpty).find(R"("subagents":[])"), std::string::npos);
    auto back = WireCoding::decoder().decode<SessionSummary>(wire(withEmpty));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, withEmpty);
}

TEST(SessionSummary, WithInboxRowDropsAbsentAndEmptyRows) {
    SessionSummary row = fullRow();
    EXPECT_FALSE(row.withInboxRow(std::nullopt).inboxRow.has_value());
    EXPECT_FALSE(row.withInboxRow(InboxRow{}).inboxRow.has_value());
    EXPECT_EQ(wire(minimalRow().withInboxRow(InboxRow{})), minimalJSON);

    InboxRow emptyLine{std::nullopt, "", std::nullopt};
    SessionSummary kept = row.withInboxRow(emptyLine);
    EXPECT_EQ(kept.inboxRow, emptyLine);
    kept.inboxRow = row.inboxRow;
    EXPECT_EQ(kept, row);  // nothing else changed

    // A decoded empty inbox row stays as it came.
    std::string text = minimalJSON;
    text.insert(1, R"("inboxRow":{},)");
    auto decoded = WireCoding::decoder().decode<SessionSummary>(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->inboxRow, InboxRow{});
}

TEST(SessionSummary, RefusesRowsMissingOrBreakingARequiredField) {
    auto object = nlohmann::json::parse(minimalJSON);
    for (const char* key : {"id", "title", "agent", "source", "state", "statusSource", "updatedAt", "capabilities"}) {
        auto without = object;
        without.erase(key);
        auto r = WireCoding::decoder().decode<SessionSummary>(without.dump());
        ASSERT_FALSE(r.has_value()) << key;
        EXPECT_EQ(r.error().kind, DecodingError::Kind::keyNotFound) << key;
    }
    const std::vector<std::pair<std::string, nlohmann::json>> broken{
        {"state", "idle"},
        {"state", nlohmann::json::parse(R"({"needsYou":{}})")},
        {"statusSource", "screen"},
        {"capabilities", 1.5},
        {"updatedAt", "2026-12-17 08:30"},
        {"parking", nlohmann::json::parse(R"({"until":"2026-12-17T08:30:00Z"})")},
        {"inboxRow", nlohmann::json::parse(R"({"activityLine":3})")},
        {"terminalInstance", "tmux"},
        {"id", nullptr},
    };
    for (const auto& [key, value] : broken) {
        auto changed = object;
        changed[key] = value;
        EXPECT_FALSE(WireCoding::decoder().decode<SessionSummary>(changed.dump()).has_value()) << key << " " << value.dump();
    }
    auto nulls = object;
    for (const char* key : {"cwd", "branch", "subagents", "parking", "pendingPermission", "model"}) nulls[key] = nullptr;
    auto r = WireCoding::decoder().decode<SessionSummary>(nulls.dump());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, minimalRow());
}

TEST(ScreenSnapshot, CodesSizeOnlyWhenKnown) {
    struct Case {
        ScreenSnapshot snapshot;
        std::string json;
    };
    const std::vector<Case> cases{
        {ScreenSnapshot{"s1", std::nullopt, std::nullopt, "$ ", at("2026-12-17T08:30:00Z")},
         R"({"capturedAt":"2026-12-17T08:30:00Z","sessionId":"s1","vt":"$ "})"},
        {ScreenSnapshot{"s1", 80, 24, "\x1b[1mhi\x1b[0m", at("2026-12-17T08:30:00Z")},
         R"({"capturedAt":"2026-12-17T08:30:00Z","columns":80,"rows":24,"sessionId":"s1","vt":"\u001b[1mhi\u001b[0m"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wire(c.snapshot), c.json);
        auto back = WireCoding::decoder().decode<ScreenSnapshot>(c.json);
        ASSERT_TRUE(back.has_value()) << c.json;
        EXPECT_EQ(*back, c.snapshot);
    }
    for (const char* bad : {R"({"capturedAt":"2026-12-17T08:30:00Z","vt":""})", R"({"capturedAt":"2026-12-17T08:30:00Z","sessionId":"s"})",
                            R"({"sessionId":"s","vt":""})", R"({"capturedAt":"2026-12-17T08:30:00Z","columns":"80","sessionId":"s","vt":""})"})
        EXPECT_FALSE(WireCoding::decoder().decode<ScreenSnapshot>(bad).has_value()) << bad;
}

}  // namespace
}  // namespace nuvik
