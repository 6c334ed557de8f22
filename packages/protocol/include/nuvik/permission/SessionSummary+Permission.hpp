#pragma once
// The session row's view of its open prompt.
#include "nuvik/session/SessionSummary.hpp"

namespace nuvik {

// A request is attached, or the state waits on a permission without one.
inline bool isPermissionPending(const SessionSummary& row) {
    return isPermissionPending(row.pendingPermission, row.state);
}

}  // namespace nuvik
