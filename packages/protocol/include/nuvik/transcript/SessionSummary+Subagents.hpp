#pragma once
// A session row's subagents.
#include "nuvik/session/SessionSummary.hpp"
#include "nuvik/transcript/Subagent.hpp"

namespace nuvik {

// A copy of the row whose subagents are `subagents` as a row carries them
// (SubagentSummary::rowList); every other field unchanged.
inline SessionSummary withSubagents(SessionSummary row, std::optional<std::vector<SubagentSummary>> subagents) {
    row.subagents = SubagentSummary::rowList(std::move(subagents));
    return row;
}

inline std::size_t runningSubagentCount(const SessionSummary& row) {
    return SubagentSummary::runningCount(row.subagents);
}

}  // namespace nuvik
