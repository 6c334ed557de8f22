#pragma once
// Session rows and times for the tests of the registry's merge steps.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "nuvik/session/SessionSummary.hpp"

namespace nuvik::host::testing {

inline Date isoDate(const char* text) { return *DateCoding::parse(text); }

inline SessionSummary row(std::string id, SessionState state = SessionState::idle(), std::string source = "tmux",
                          std::string agent = "claude", std::optional<std::string> agentSessionID = std::nullopt) {
    SessionSummary summary;
    summary.id = std::move(id);
    summary.title = summary.id;
    summary.agent = std::move(agent);
    summary.source = std::move(source);
    summary.state = std::move(state);
    summary.agentSessionID = std::move(agentSessionID);
    summary.updatedAt = isoDate("2026-12-01T08:00:00Z");
    return summary;
}

inline std::map<std::string, SessionSummary> rowsOf(std::initializer_list<SessionSummary> list) {
    std::map<std::string, SessionSummary> rows;
    for (const auto& r : list) rows.emplace(r.id, r);
    return rows;
}

}  // namespace nuvik::host::testing
