#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Files/ISODate.hpp"
#include "Transcripts/TranscriptTurnEnd.hpp"

namespace nuvik::host {
namespace {

using Role = TranscriptEntry::Role;

Date at(const std::string& text) { return *ISODate::parse(std::string_view(text)); }

TranscriptEntry entry(std::string id, Role role, std::optional<Date> timestamp = std::nullopt) {
    return TranscriptEntry::make(std::move(id), role, "text", std::nullopt, timestamp);
}

TEST(TranscriptTurnEnd, MovesTheTimeOnlyForwardAndTakesWholeDurations) {
    const auto own = at("2026-04-01T12:00:10Z");
    struct Case {
        std::string name;
        std::optional<Date> entryTime;
        Json timestamp;
        Json milliseconds;
        std::optional<Date> expectedTime;
        std::optional<std::int64_t> expectedDuration;
    };
    const std::vector<Case> cases{
        {"later", own, "2026-04-01T12:00:12.500Z", 2500, at("2026-04-01T12:00:12.500Z"), 2500},
        {"same time", own, "2026-04-01T12:00:10Z", 0, own, 0},
        {"earlier", own, "2026-04-01T12:00:09Z", 10, own, 10},
        {"entry without time", std::nullopt, "2026-04-01T12:00:09Z", Json(), at("2026-04-01T12:00:09Z"), std::nullopt},
        {"time at an offset", own, "2026-04-01T14:00:11+02:00", Json(), at("2026-04-01T12:00:11Z"), std::nullopt},
        {"unreadable time", own, "yesterday", Json(), own, std::nullopt},
        {"time as a number", own, 1'775'044'811, Json(), own, std::nullopt},
        {"negative duration", own, Json(), -1, own, std::nullopt},
        {"fractional duration", own, Json(), 1.5, own, std::nullopt},
        {"duration written with a zero fraction", own, Json(), 1500.0, own, 1500},
        {"duration as text", own, Json(), "1500", own, std::nullopt},
        {"duration as a flag", own, Json(), true, own, std::nullopt},
        {"duration past 64 bits", own, Json(), 18'446'744'073'709'551'615u, own, std::nullopt},
    };
    for (const auto& c : cases) {
        auto e = entry("a", Role::assistant, c.entryTime);
        e.turnDurationMs = std::nullopt;
        recordTurnEnd(e, c.timestamp, c.milliseconds);
        EXPECT_EQ(e.timestamp, c.expectedTime) << c.name;
        EXPECT_EQ(e.turnDurationMs, c.expectedDuration) << c.name;
        EXPECT_EQ(e.text, "text") << c.name;
    }
}

TEST(TranscriptTurnEnd, AnInvalidDurationKeepsTheOneAlreadyRecorded) {
    auto e = entry("a", Role::assistant);
    e.turnDurationMs = 700;
    recordTurnEnd(e, Json(), -5);
    EXPECT_EQ(e.turnDurationMs, 700);
    recordTurnEnd(e, Json(), 900);
    EXPECT_EQ(e.turnDurationMs, 900);
}

struct CodexTranscriptTurn : ::testing::Test {
    CodexParsers::TranscriptTurn turn;
    std::vector<TranscriptEntry> entries{entry("old", Role::assistant, at("2026-04-01T11:00:00Z"))};
    const Json end = "2026-04-01T12:05:00Z";

    void event(const std::string& type, std::optional<std::string> turnID = std::nullopt, Json duration = Json(),
               Json timestamp = Json()) {
        Json payload = {{"type", type}};
        if (turnID) payload["turn_id"] = *turnID;
        if (!duration.is_null()) payload["duration_ms"] = duration;
        turn.handle(payload, timestamp.is_null() ? end : timestamp, entries);
    }
};

TEST_F(CodexTranscriptTurn, ACompletionStampsTheTurnsLastAssistantEntry) {
    event("task_started", "t1");
    EXPECT_EQ(turn, (CodexParsers::TranscriptTurn{1, "t1"}));
    entries.push_back(entry("u", Role::user, at("2026-04-01T12:00:00Z")));
    entries.push_back(entry("a", Role::assistant, at("2026-04-01T12:04:00Z")));

    event("task_complete", "t1", 240'000);
    EXPECT_EQ(entries.back().timestamp, at("2026-04-01T12:05:00Z"));
    EXPECT_EQ(entries.back().turnDurationMs, 240'000);
    EXPECT_EQ(turn, (CodexParsers::TranscriptTurn{3, std::nullopt}));
    // Earlier entries are left alone, and nothing is added.
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].timestamp, at("2026-04-01T12:00:00Z"));
    EXPECT_FALSE(entries[0].turnDurationMs.has_value());
}

TEST_F(CodexTranscriptTurn, ACompletionOfAnotherTurnChangesNothing) {
    event("turn_started", "t2");
    entries.push_back(entry("a", Role::assistant, at("2026-04-01T12:04:00Z")));
    const auto before = entries;

    event("turn_complete", "t1", 5);
    EXPECT_EQ(entries, before);
    EXPECT_EQ(turn, (CodexParsers::TranscriptTurn{1, "t2"}));

    // Without an id on either side the completion is taken as this turn's.
    event("turn_complete", std::nullopt, 5);
    EXPECT_EQ(entries.back().turnDurationMs, 5);
    EXPECT_EQ(turn, (CodexParsers::TranscriptTurn{2, std::nullopt}));
}

TEST_F(CodexTranscriptTurn, AnAbortedTurnResetsWithoutStamping) {
    event("task_started");
    entries.push_back(entry("a", Role::assistant, at("2026-04-01T12:04:00Z")));
    const auto before = entries;
    event("turn_aborted", "any", 100);
    EXPECT_EQ(entries, before);
    EXPECT_EQ(turn, (CodexParsers::TranscriptTurn{2, std::nullopt}));
}

TEST_F(CodexTranscriptTurn, OnlyAnAssistantEntryAddedDuringTheTurnIsStamped) {
    // The turn added nothing: the older assistant entry belongs to another turn.
    event("task_started", "t1");
    event("task_complete", "t1", 100);
    EXPECT_FALSE(entries.back().turnDurationMs.has_value());
    EXPECT_EQ(entries.back().timestamp, at("2026-04-01T11:00:00Z"));

    // The turn ended on a tool call.
    event("task_started", "t2");
    entries.push_back(entry("a", Role::assistant));
    entries.push_back(entry("tool", Role::tool));
    const auto before = entries;
    event("task_complete", "t2", 100);
    EXPECT_EQ(entries, before);
    EXPECT_EQ(turn, (CodexParsers::TranscriptTurn{3, std::nullopt}));
}

TEST_F(CodexTranscriptTurn, EventsOutOfOrderAndOfOtherShapes) {
    // A completion read before any start (the start lay before the tail)
    // still closes the turn the tracker began with.
    event("task_complete", "t9", 50);
    EXPECT_EQ(entries.back().turnDurationMs, 50);
    EXPECT_EQ(turn, (CodexParsers::TranscriptTurn{1, std::nullopt}));

    const auto before = entries;
    const auto tracker = turn;
    turn.handle({{"turn_id", "t1"}}, end, entries);
    turn.handle({{"type", 3}}, end, entries);
    turn.handle({{"type", "token_count"}, {"turn_id", "t1"}}, end, entries);
    turn.handle(Json::array({"task_started"}), end, entries);
    EXPECT_EQ(entries, before);
    EXPECT_EQ(turn, tracker);

    // A turn id that is not text counts as none.
    turn.handle({{"type", "task_started"}, {"turn_id", 4}}, end, entries);
    EXPECT_EQ(turn, (CodexParsers::TranscriptTurn{1, std::nullopt}));
}

}  // namespace
}  // namespace nuvik::host
