#pragma once
// The turns an agent worked in one transcript part: each from the user's
// prompt (or the agent's start event) to the agent's last output of that
// task. The wait between a turn's end and the next prompt is not work.
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "Agents/AgentKind.hpp"
#include "Today/TodayLedger.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host::TodayTurns {

inline constexpr std::size_t maxLines = 50'000;
inline constexpr std::size_t maxLineBytes = 2'097'152;
inline constexpr std::chrono::seconds deadline{2};

struct Parsed {
    std::vector<TodayLedger::Interval> intervals;
    // The parse stopped early or skipped an over-long line.
    bool incomplete = false;
};

// `cancelled` is asked before every line; a true answer stops the parse.
Parsed parse(std::string_view bytes, AgentKind agent, std::optional<UUID> sessionID,
             const std::function<bool()>& cancelled = {});

// A wire date as a ledger date (seconds since 2001-01-01T00:00:00 UTC).
double ledgerDate(Date date);

}  // namespace nuvik::host::TodayTurns
