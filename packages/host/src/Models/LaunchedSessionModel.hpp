#pragma once
// The model an agent was launched with, shown until the agent reports its own.
#include <optional>
#include <string>

#include "nuvik/WireCoding.hpp"
#include "nuvik/model/SessionModel.hpp"
#include "nuvik/session/SessionSummary.hpp"

namespace nuvik::host {

struct LaunchedSessionModel {
    std::string agent;
    std::optional<std::string> conversation;  // filled in once the row reports one
    std::optional<UUID> terminal;
    SessionModel model;

    bool belongs(const SessionSummary& row) const;
    bool operator==(const LaunchedSessionModel&) const = default;
};

}  // namespace nuvik::host
