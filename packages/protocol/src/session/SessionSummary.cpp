#include "nuvik/session/SessionSummary.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(SessionSummary)

SessionSummary SessionSummary::make(std::string id, std::string title, std::string agent,
                                    std::optional<std::string> agentSessionID, std::string source,
                                    std::optional<std::string> cwd, SessionState state, StatusSource statusSource,
                                    Date updatedAt, std::optional<std::string> repoRoot,
                                    std::optional<std::string> branch, std::optional<std::string> preview,
                                    SessionCapabilities capabilities, std::optional<PermissionRequest> pendingPermission,
                                    std::optional<std::string> parentSessionId) {
    SessionSummary row;
    row.id = std::move(id);
    row.title = std::move(title);
    row.agent = std::move(agent);
    row.agentSessionID = std::move(agentSessionID);
    row.source = std::move(source);
    row.cwd = std::move(cwd);
    row.state = std::move(state);
    row.statusSource = statusSource;
    row.updatedAt = updatedAt;
    row.repoRoot = std::move(repoRoot);
    row.branch = std::move(branch);
    row.preview = std::move(preview);
    row.capabilities = capabilities;
    row.pendingPermission = std::move(pendingPermission);
    row.parentSessionId = std::move(parentSessionId);
    return row;
}

SessionSummary SessionSummary::withInboxRow(std::optional<InboxRow> row) const {
    SessionSummary copy = *this;
    if (row && row->isEmpty()) row.reset();
    copy.inboxRow = std::move(row);
    return copy;
}

}  // namespace nuvik
