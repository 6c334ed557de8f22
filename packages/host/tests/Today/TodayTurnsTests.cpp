#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Today/TodayTranscriptFixtures.hpp"

namespace nuvik::host::testing {
namespace {

using namespace today;
using Interval = TodayLedger::Interval;

Interval span(std::string_view from, std::string_view to) { return Interval{ledger(from), ledger(to)}; }

TEST(TodayTurns, TurnsRunFromTheTaskToTheAgentsLastOutput) {
    struct Case {
        std::string name;
        AgentKind agent;
        std::string text;
        std::vector<Interval> intervals;
    };
    const std::vector<Case> cases = {
        {"claude: the wait for the next prompt is not work", AgentKind::claude,
         claudeUser("10:00") + claudeAssistant("10:01") + claudeAssistant("10:05", true) + claudeUser("10:30"),
         {span("10:00", "10:05")}},
        {"claude: a tool result does not split the turn", AgentKind::claude,
         claudeUser("10:00") + claudeAssistant("10:01") + claudeToolResult("10:02") + claudeAssistant("10:04"),
         {span("10:00", "10:04")}},
        {"claude: output before any prompt opens no turn", AgentKind::claude,
         claudeAssistant("09:58") + claudeUser("10:00") + claudeAssistant("10:03"), {span("10:00", "10:03")}},
        {"claude: a prompt ends the previous turn", AgentKind::claude,
         claudeUser("10:00") + claudeAssistant("10:02") + claudeUser("10:10") + claudeAssistant("10:12"),
         {span("10:00", "10:02"), span("10:10", "10:12")}},
        {"claude: meta, side and foreign lines are skipped", AgentKind::claude,
         claudeUser("10:00") +
             R"({"type":"user","isMeta":true,"timestamp":"2026-12-17T10:01:00Z","message":{"content":"x"}})" "\n" +
             R"({"type":"user","isSidechain":true,"timestamp":"2026-12-17T10:01:30Z","message":{"content":"x"}})" "\n" +
             claudeUser("10:02", "other", otherConversation) + claudeAssistant("10:03") + "not json\n" +
             R"({"type":"assistant","message":{}})" "\n",
         {span("10:00", "10:03")}},
        {"codex: start, message, completion", AgentKind::codex,
         codexEvent("09:00", "task_started") + codexEvent("09:10", "agent_message") +
             codexEvent("09:20", "task_complete"),
         {span("09:00", "09:20")}},
        {"codex: a completion with its duration and no start", AgentKind::codex,
         codexEvent("09:20", "task_complete", R"(,"duration_ms":600000)"), {span("09:10", "09:20")}},
        {"codex: a duration over a week finishes nothing", AgentKind::codex,
         codexEvent("09:20", "task_complete", R"(,"duration_ms":604800001)"), {}},
        {"codex: without start events, user message to final answer", AgentKind::codex,
         codexEvent("11:00", "user_message") + codexResponse("11:02") + codexResponse("11:04") +
             codexEvent("11:05", "agent_message"),
         {span("11:00", "11:05")}},
        {"codex: commentary keeps the turn open", AgentKind::codex,
         codexEvent("11:00", "user_message") + codexEvent("11:02", "agent_message", R"(,"phase":"commentary")") +
             codexResponse("11:03") + codexEvent("11:06", "agent_message"),
         {span("11:00", "11:06")}},
        {"codex: a user message inside a turn does not restart it", AgentKind::codex,
         codexEvent("12:00", "task_started") + codexEvent("12:01", "user_message") +
             codexEvent("12:02", "agent_message") + codexEvent("12:09", "turn_aborted"),
         {span("12:00", "12:09")}},
        {"codex: overlapping turns are both kept", AgentKind::codex,
         codexEvent("13:10", "task_complete", R"(,"duration_ms":600000)") +
             codexEvent("13:15", "task_complete", R"(,"duration_ms":600000)"),
         {span("13:00", "13:10"), span("13:05", "13:15")}},
        {"other agents give nothing", AgentKind::gemini, claudeUser("10:00") + claudeAssistant("10:05"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = TodayTurns::parse(c.text, c.agent, UUID::parse(conversation));
        EXPECT_EQ(parsed.intervals, c.intervals);
        EXPECT_FALSE(parsed.incomplete);
    }
}

TEST(TodayTurns, LimitsMarkTheResultIncomplete) {
    // 60,000 short lines: the first 50,000 are read.
    std::string lines = claudeUser("10:00") + claudeAssistant("10:01");
    for (int i = 0; i < 60'000; ++i) lines += "{}\n";
    lines += claudeAssistant("10:30");
    auto parsed = TodayTurns::parse(lines, AgentKind::claude, std::nullopt);
    EXPECT_TRUE(parsed.incomplete);
    EXPECT_EQ(parsed.intervals, (std::vector<Interval>{span("10:00", "10:01")}));

    // An over-long line closes the open turn and is skipped.
    std::string longLine = claudeUser("10:00") + claudeAssistant("10:01") + std::string(2'097'153, 'x') + "\n" +
                           claudeAssistant("10:09");
    parsed = TodayTurns::parse(longLine, AgentKind::claude, std::nullopt);
    EXPECT_TRUE(parsed.incomplete);
    EXPECT_EQ(parsed.intervals, (std::vector<Interval>{span("10:00", "10:01")}));

    // A cancelled parse stops before its first line.
    parsed = TodayTurns::parse(claudeUser("10:00") + claudeAssistant("10:01"), AgentKind::claude, std::nullopt,
                               [] { return true; });
    EXPECT_TRUE(parsed.incomplete);
    EXPECT_TRUE(parsed.intervals.empty());
}

}  // namespace
}  // namespace nuvik::host::testing
