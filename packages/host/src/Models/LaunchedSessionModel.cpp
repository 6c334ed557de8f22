#include "Models/LaunchedSessionModel.hpp"

namespace nuvik::host {

bool LaunchedSessionModel::belongs(const SessionSummary& row) const {
    if (row.agent != agent) return false;
    if (terminal && row.terminalInstance != terminal) return false;
    if (conversation && row.agentSessionID != conversation) return false;
    return true;
}

}  // namespace nuvik::host
