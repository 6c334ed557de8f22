#pragma once
// The session row: what a client list shows about one agent session, and the
// revisions and capabilities a client needs before it acts on it.
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/attachments/Attachments.hpp"
#include "nuvik/model/SessionModel.hpp"
#include "nuvik/permission/PermissionRequest.hpp"
#include "nuvik/queue/QueueReview.hpp"
#include "nuvik/session/InboxRow.hpp"
#include "nuvik/session/SessionCapabilities.hpp"
#include "nuvik/session/SessionParking.hpp"
#include "nuvik/session/SessionState.hpp"
#include "nuvik/session/StatusSource.hpp"
#include "nuvik/start/StartSessionRequest.hpp"
#include "nuvik/transcript/Subagent.hpp"

namespace nuvik {

struct SessionSummary {
    std::string id;
    std::string title;
    std::string agent;
    std::optional<std::string> agentSessionID;
    std::optional<UUID> terminalInstance;
    std::optional<RezozeResumeOffer> rezozeResume;
    std::optional<UUID> codexConversationScope;
    std::string source;
    std::optional<std::string> cwd;
    SessionState state = SessionState::unknown();
    StatusSource statusSource = StatusSource::heuristic;
    Date updatedAt{};
    std::optional<std::string> repoRoot;
    std::optional<RepositoryAttachmentTarget> repositoryAttachmentTarget;
    std::optional<std::string> branch;
    // Cut by its builders to WireLimits::maxPreviewCharacters.
    std::optional<std::string> preview;
    SessionCapabilities capabilities;
    std::optional<PermissionRequest> pendingPermission;
    std::optional<UUID> broadcastRevision;
    std::optional<QueueReview> queueReview;
    std::optional<UUID> keyboardRevision;
    std::optional<InboxRow> inboxRow;
    std::optional<std::vector<SubagentSummary>> subagents;
    std::optional<SessionModel> model;
    std::optional<SessionParking> parking;
    std::optional<std::string> parentSessionId;

    // A row from what every source knows; the other fields start absent and
    // are set by the code that knows them.
    static SessionSummary make(std::string id, std::string title, std::string agent,
                               std::optional<std::string> agentSessionID, std::string source,
                               std::optional<std::string> cwd, SessionState state, StatusSource statusSource,
                               Date updatedAt, std::optional<std::string> repoRoot, std::optional<std::string> branch,
                               std::optional<std::string> preview, SessionCapabilities capabilities,
                               std::optional<PermissionRequest> pendingPermission,
                               std::optional<std::string> parentSessionId);

    // A copy holding `row`, or no inbox row when `row` is absent or empty, so a
    // row the host sends never carries an empty inbox row of its own making.
    SessionSummary withInboxRow(std::optional<InboxRow> row) const;

    bool operator==(const SessionSummary&) const = default;
};
BOOST_DESCRIBE_STRUCT(SessionSummary, (),
                      (id, title, agent, agentSessionID, terminalInstance, rezozeResume, codexConversationScope,
                       source, cwd, state, statusSource, updatedAt, repoRoot, repositoryAttachmentTarget, branch,
                       preview, capabilities, pendingPermission, broadcastRevision, queueReview, keyboardRevision,
                       inboxRow, subagents, model, parking, parentSessionId))
NUVIK_WIRE_CODABLE(SessionSummary);

}  // namespace nuvik
