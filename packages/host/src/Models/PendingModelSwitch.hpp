#pragma once
// A switch command typed (or about to be) into an agent and not yet
// confirmed on its screen.
#include <optional>
#include <vector>

#include "nuvik/WireCoding.hpp"
#include "nuvik/model/SessionModel.hpp"

namespace nuvik::host {

struct PendingModelSwitch {
    ModelChange change;
    Date sentAt;
    // Confirmations already on screen before the command: they prove nothing.
    std::vector<SessionModel> baseline;
    // The row's model just before the command.
    std::optional<SessionModel> previous;
    bool operator==(const PendingModelSwitch&) const = default;
};

}  // namespace nuvik::host
