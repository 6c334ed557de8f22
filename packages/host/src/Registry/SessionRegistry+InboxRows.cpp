// The inbox extras of every row, settled in each recompute pass.
#include "Inbox/InboxRowComposer.hpp"
#include "Registry/SessionRegistry.hpp"

namespace nuvik::host {

void SessionRegistry::decorateRows(SessionRows& rows, const std::map<std::string, std::string>& hookLines) const {
    for (auto& [id, row] : rows) {
        InboxRow inbox = row.inboxRow.value_or(InboxRow{});
        std::optional<std::string> hookLine;
        if (auto found = hookLines.find(id); found != hookLines.end()) hookLine = found->second;
        std::optional<std::string> adapterLine;
        if (row.inboxRow) adapterLine = row.inboxRow->activityLine;
        inbox.activityLine = InboxRowComposer::activityLine(row.state, row.pendingPermission, hookLine, adapterLine);
        if (row.source != "pi" && pullRequestProvider_ && row.cwd)
            inbox.pullRequest = pullRequestProvider_->badge(*row.cwd, row.branch);
        if (inbox.isEmpty())
            row.inboxRow.reset();
        else
            row.inboxRow = std::move(inbox);
    }
}

}  // namespace nuvik::host
