#pragma once
// Transcript lines as Claude Code and Codex write them, for the today tests.
#include <string>

#include <fmt/format.h>

#include "Today/TodayTurns.hpp"

namespace nuvik::host::testing::today {

inline constexpr std::string_view conversation = "0b6a1c2d-3e4f-4a5b-8c7d-9e0f1a2b3c4d";
inline constexpr std::string_view otherConversation = "7f000000-0000-4000-8000-000000000001";

// "2026-12-17T10:05:00Z" for at("10:05").
inline std::string at(std::string_view clock) { return fmt::format("2026-12-17T{}:00Z", clock); }
inline double ledger(std::string_view clock) { return TodayTurns::ledgerDate(*DateCoding::parse(at(clock))); }

inline std::string claudeUser(std::string_view clock, std::string_view text = "fix it",
                              std::string_view session = conversation) {
    return fmt::format(
        R"({{"type":"user","timestamp":"{}","sessionId":"{}","cwd":"/Users/a/code/shop/.claude/worktrees/fix","message":{{"role":"user","content":"{}"}}}})",
        at(clock), session, text) + "\n";
}
inline std::string claudeToolResult(std::string_view clock) {
    return fmt::format(
        R"({{"type":"user","timestamp":"{}","sessionId":"{}","message":{{"role":"user","content":[{{"type":"tool_result","content":"ok"}}]}}}})",
        at(clock), conversation) + "\n";
}
inline std::string claudeAssistant(std::string_view clock, bool endTurn = false) {
    return fmt::format(
        R"({{"type":"assistant","timestamp":"{}","sessionId":"{}","message":{{"role":"assistant","stop_reason":{},"content":[]}}}})",
        at(clock), conversation, endTurn ? "\"end_turn\"" : "null") + "\n";
}
inline std::string codexMeta(std::string_view cwd) {
    return fmt::format(
        R"({{"type":"session_meta","timestamp":"{}","payload":{{"id":"{}","cwd":"{}"}}}})", at("08:00"),
        otherConversation, cwd) + "\n";
}
inline std::string codexEvent(std::string_view clock, std::string_view type, std::string_view extra = "") {
    return fmt::format(R"({{"type":"event_msg","timestamp":"{}","payload":{{"type":"{}"{}}}}})", at(clock), type,
                       extra) + "\n";
}
inline std::string codexResponse(std::string_view clock) {
    return fmt::format(R"({{"type":"response_item","timestamp":"{}","payload":{{"type":"message"}}}})", at(clock)) + "\n";
}

}  // namespace nuvik::host::testing::today
