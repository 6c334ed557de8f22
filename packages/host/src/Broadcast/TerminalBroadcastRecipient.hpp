#pragma once
// What a terminal source proves about one row before a broadcast may be
// typed into it. Equal values are the proof that nothing changed.
#include <optional>
#include <string>

#include "Broadcast/BroadcastProcess.hpp"
#include "Broadcast/BroadcastStatus.hpp"

namespace nuvik::host {

struct TerminalBroadcastRecipient {
    BroadcastProcess process;
    std::string nativeID;  // the agent's own session id
    AgentKind agent = AgentKind::claude;
    std::optional<UUID> instance;  // where the source has terminal instances
    std::optional<BroadcastStatus> status;

    bool operator==(const TerminalBroadcastRecipient&) const = default;
};

}  // namespace nuvik::host
