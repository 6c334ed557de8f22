#pragma once
// Messages the host sends to a client: one per WebSocket text message.
// The alternatives stand in declared order; each case struct is named after its case.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/attachments/Attachments.hpp"
#include "nuvik/changes/WorktreeChanges.hpp"
#include "nuvik/codex/CodexConversation.hpp"
#include "nuvik/diff/FileDiff.hpp"
#include "nuvik/earnings/Earnings.hpp"
#include "nuvik/inbox/InboxGroups.hpp"
#include "nuvik/localmodels/LocalModelServer.hpp"
#include "nuvik/marks/InstalledAgentMarks.hpp"
#include "nuvik/push/PushPreview.hpp"
#include "nuvik/push/PushRelay.hpp"
#include "nuvik/repos/PullRequestBadge.hpp"
#include "nuvik/repos/RepoCatalog.hpp"
#include "nuvik/resources/SessionResources.hpp"
#include "nuvik/search/AgentSearch.hpp"
#include "nuvik/session/ScreenSnapshot.hpp"
#include "nuvik/session/SessionSummary.hpp"
#include "nuvik/settings/DetectedTool.hpp"
#include "nuvik/settings/HostSettings.hpp"
#include "nuvik/start/StartOptions.hpp"
#include "nuvik/start/StartSessionResult.hpp"
#include "nuvik/status/HostStatus.hpp"
#include "nuvik/terminal/StreamingText.hpp"
#include "nuvik/terminal/TerminalHistory.hpp"
#include "nuvik/today/TodayStats.hpp"
#include "nuvik/transcript/Subagent.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"
#include "nuvik/transcript/TranscriptPage.hpp"
#include "nuvik/usage/UsageLimits.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik {
namespace serverframe {

struct sizeEpoch {
    static constexpr std::string_view wireCase = "sizeEpoch";
    UUID _0;
    bool operator==(const sizeEpoch&) const = default;
};
BOOST_DESCRIBE_STRUCT(sizeEpoch, (), (_0))

struct startOptions {
    static constexpr std::string_view wireCase = "startOptions";
    StartOptions _0;
    bool operator==(const startOptions&) const = default;
};
BOOST_DESCRIBE_STRUCT(startOptions, (), (_0))

struct startResult {
    static constexpr std::string_view wireCase = "startResult";
    StartSessionResult _0;
    bool operator==(const startResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(startResult, (), (_0))

struct snapshot {
    static constexpr std::string_view wireCase = "snapshot";
    std::uint64_t seq{};
    std::vector<SessionSummary> sessions;
    bool operator==(const snapshot&) const = default;
};
BOOST_DESCRIBE_STRUCT(snapshot, (), (seq, sessions))

struct sessionUpdated {
    static constexpr std::string_view wireCase = "sessionUpdated";
    std::uint64_t seq{};
    SessionSummary session;
    bool operator==(const sessionUpdated&) const = default;
};
BOOST_DESCRIBE_STRUCT(sessionUpdated, (), (seq, session))

struct sessionRemoved {
    static constexpr std::string_view wireCase = "sessionRemoved";
    std::uint64_t seq{};
    std::string id;
    bool operator==(const sessionRemoved&) const = default;
};
BOOST_DESCRIBE_STRUCT(sessionRemoved, (), (seq, id))

struct transcript {
    static constexpr std::string_view wireCase = "transcript";
    std::string sessionId;
    std::vector<TranscriptEntry> entries;
    bool replace{};
    bool operator==(const transcript&) const = default;
};
BOOST_DESCRIBE_STRUCT(transcript, (), (sessionId, entries, replace))

struct agentSearch {
    static constexpr std::string_view wireCase = "agentSearch";
    std::string requestId;
    AgentSearchPage page;
    bool operator==(const agentSearch&) const = default;
};
BOOST_DESCRIBE_STRUCT(agentSearch, (), (requestId, page))

struct approvalPage {
    static constexpr std::string_view wireCase = "approvalPage";
    std::string requestId;
    Data bytes;
    bool operator==(const approvalPage&) const = default;
};
BOOST_DESCRIBE_STRUCT(approvalPage, (), (requestId, bytes))

struct terminalHistory {
    static constexpr std::string_view wireCase = "terminalHistory";
    std::string requestId;
    std::string sessionId;
    std::optional<TerminalHistory> page;
    bool operator==(const terminalHistory&) const = default;
};
BOOST_DESCRIBE_STRUCT(terminalHistory, (), (requestId, sessionId, page))

struct screen {
    static constexpr std::string_view wireCase = "screen";
    ScreenSnapshot _0;
    bool operator==(const screen&) const = default;
};
BOOST_DESCRIBE_STRUCT(screen, (), (_0))

struct writeResult {
    static constexpr std::string_view wireCase = "writeResult";
    std::string requestId;
    std::optional<WireError> error;
    bool operator==(const writeResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(writeResult, (), (requestId, error))

struct error {
    static constexpr std::string_view wireCase = "error";
    WireError _0;
    bool operator==(const error&) const = default;
};
BOOST_DESCRIBE_STRUCT(error, (), (_0))

struct pong {
    static constexpr std::string_view wireCase = "pong";
    std::uint64_t nonce{};
    bool operator==(const pong&) const = default;
};
BOOST_DESCRIBE_STRUCT(pong, (), (nonce))

struct earnings {
    static constexpr std::string_view wireCase = "earnings";
    Earnings _0;
    bool operator==(const earnings&) const = default;
};
BOOST_DESCRIBE_STRUCT(earnings, (), (_0))

struct earningsUnsupported {
    static constexpr std::string_view wireCase = "earningsUnsupported";
    std::int64_t apiVersion{};
    bool operator==(const earningsUnsupported&) const = default;
};
BOOST_DESCRIBE_STRUCT(earningsUnsupported, (), (apiVersion))

struct hostStatus {
    static constexpr std::string_view wireCase = "hostStatus";
    HostStatus _0;
    bool operator==(const hostStatus&) const = default;
};
BOOST_DESCRIBE_STRUCT(hostStatus, (), (_0))

struct pushKey {
    static constexpr std::string_view wireCase = "pushKey";
    PushPreviewKey _0;
    bool operator==(const pushKey&) const = default;
};
BOOST_DESCRIBE_STRUCT(pushKey, (), (_0))

struct pushRoute {
    static constexpr std::string_view wireCase = "pushRoute";
    PushRoute _0;
    bool operator==(const pushRoute&) const = default;
};
BOOST_DESCRIBE_STRUCT(pushRoute, (), (_0))

struct codexConversation {
    static constexpr std::string_view wireCase = "codexConversation";
    std::string requestId;
    CodexConversationPage page;
    bool operator==(const codexConversation&) const = default;
};
BOOST_DESCRIBE_STRUCT(codexConversation, (), (requestId, page))

struct subagentTranscript {
    static constexpr std::string_view wireCase = "subagentTranscript";
    SubagentTranscript _0;
    bool operator==(const subagentTranscript&) const = default;
};
BOOST_DESCRIBE_STRUCT(subagentTranscript, (), (_0))

struct todayStats {
    static constexpr std::string_view wireCase = "todayStats";
    TodayStats _0;
    bool operator==(const todayStats&) const = default;
};
BOOST_DESCRIBE_STRUCT(todayStats, (), (_0))

struct usageLimits {
    static constexpr std::string_view wireCase = "usageLimits";
    UsageLimits _0;
    bool operator==(const usageLimits&) const = default;
};
BOOST_DESCRIBE_STRUCT(usageLimits, (), (_0))

struct changes {
    static constexpr std::string_view wireCase = "changes";
    WorktreeChanges _0;
    bool operator==(const changes&) const = default;
};
BOOST_DESCRIBE_STRUCT(changes, (), (_0))

struct pullRequestDetails {
    static constexpr std::string_view wireCase = "pullRequestDetails";
    std::string requestId;
    std::string sessionId;
    std::optional<PullRequestBadge> badge;
    bool operator==(const pullRequestDetails&) const = default;
};
BOOST_DESCRIBE_STRUCT(pullRequestDetails, (), (requestId, sessionId, badge))

struct fileDiff {
    static constexpr std::string_view wireCase = "fileDiff";
    FileDiff _0;
    bool operator==(const fileDiff&) const = default;
};
BOOST_DESCRIBE_STRUCT(fileDiff, (), (_0))

struct repos {
    static constexpr std::string_view wireCase = "repos";
    RepoCatalog _0;
    bool operator==(const repos&) const = default;
};
BOOST_DESCRIBE_STRUCT(repos, (), (_0))

struct repoLogo {
    static constexpr std::string_view wireCase = "repoLogo";
    RepoLogo _0;
    bool operator==(const repoLogo&) const = default;
};
BOOST_DESCRIBE_STRUCT(repoLogo, (), (_0))

struct agentMarks {
    static constexpr std::string_view wireCase = "agentMarks";
    InstalledAgentMarks _0;
    bool operator==(const agentMarks&) const = default;
};
BOOST_DESCRIBE_STRUCT(agentMarks, (), (_0))

struct groups {
    static constexpr std::string_view wireCase = "groups";
    InboxGroups _0;
    bool operator==(const groups&) const = default;
};
BOOST_DESCRIBE_STRUCT(groups, (), (_0))

struct localModels {
    static constexpr std::string_view wireCase = "localModels";
    std::vector<LocalModelServer> _0;
    bool operator==(const localModels&) const = default;
};
BOOST_DESCRIBE_STRUCT(localModels, (), (_0))

struct settings {
    static constexpr std::string_view wireCase = "settings";
    HostSettings _0;
    bool operator==(const settings&) const = default;
};
BOOST_DESCRIBE_STRUCT(settings, (), (_0))

struct hookPlan {
    static constexpr std::string_view wireCase = "hookPlan";
    HookPlan _0;
    bool operator==(const hookPlan&) const = default;
};
BOOST_DESCRIBE_STRUCT(hookPlan, (), (_0))

struct branchDiff {
    static constexpr std::string_view wireCase = "branchDiff";
    BranchDiff _0;
    bool operator==(const branchDiff&) const = default;
};
BOOST_DESCRIBE_STRUCT(branchDiff, (), (_0))

struct attachmentStored {
    static constexpr std::string_view wireCase = "attachmentStored";
    StoredAttachment _0;
    bool operator==(const attachmentStored&) const = default;
};
BOOST_DESCRIBE_STRUCT(attachmentStored, (), (_0))

struct fileContent {
    static constexpr std::string_view wireCase = "fileContent";
    FileContent _0;
    bool operator==(const fileContent&) const = default;
};
BOOST_DESCRIBE_STRUCT(fileContent, (), (_0))

struct streamingText {
    static constexpr std::string_view wireCase = "streamingText";
    StreamingText _0;
    bool operator==(const streamingText&) const = default;
};
BOOST_DESCRIBE_STRUCT(streamingText, (), (_0))

struct sessionResources {
    static constexpr std::string_view wireCase = "sessionResources";
    SessionResources _0;
    bool operator==(const sessionResources&) const = default;
};
BOOST_DESCRIBE_STRUCT(sessionResources, (), (_0))

struct transcriptPage {
    static constexpr std::string_view wireCase = "transcriptPage";
    TranscriptPage _0;
    bool operator==(const transcriptPage&) const = default;
};
BOOST_DESCRIBE_STRUCT(transcriptPage, (), (_0))

struct transcriptUnavailable {
    static constexpr std::string_view wireCase = "transcriptUnavailable";
    TranscriptUnavailable _0;
    bool operator==(const transcriptUnavailable&) const = default;
};
BOOST_DESCRIBE_STRUCT(transcriptUnavailable, (), (_0))

}  // namespace serverframe

using ServerFrameVariant = std::variant<serverframe::sizeEpoch,
                                 serverframe::startOptions,
                                 serverframe::startResult,
                                 serverframe::snapshot,
                                 serverframe::sessionUpdated,
                                 serverframe::sessionRemoved,
                                 serverframe::transcript,
                                 serverframe::agentSearch,
                                 serverframe::approvalPage,
                                 serverframe::terminalHistory,
                                 serverframe::screen,
                                 serverframe::writeResult,
                                 serverframe::error,
                                 serverframe::pong,
                                 serverframe::earnings,
                                 serverframe::earningsUnsupported,
                                 serverframe::hostStatus,
                                 serverframe::pushKey,
                                 serverframe::pushRoute,
                                 serverframe::codexConversation,
                                 serverframe::subagentTranscript,
                                 serverframe::todayStats,
                                 serverframe::usageLimits,
                                 serverframe::changes,
                                 serverframe::pullRequestDetails,
                                 serverframe::fileDiff,
                                 serverframe::repos,
                                 serverframe::repoLogo,
                                 serverframe::agentMarks,
                                 serverframe::groups,
                                 serverframe::localModels,
                                 serverframe::settings,
                                 serverframe::hookPlan,
                                 serverframe::branchDiff,
                                 serverframe::attachmentStored,
                                 serverframe::fileContent,
                                 serverframe::streamingText,
                                 serverframe::sessionResources,
                                 serverframe::transcriptPage,
                                 serverframe::transcriptUnavailable>;

struct ServerFrame : ServerFrameVariant {
    using variant::variant;
    // The case name, as on the wire.
    std::string_view caseName() const;
    // The sequence number of the session-list frames; none for every other case.
    std::optional<std::uint64_t> seq() const;
    // A copy whose session rows carry their pull-request badges in compact form.
    ServerFrame withCompactPullRequests() const;
};
NUVIK_WIRE_CODABLE(ServerFrame);

}  // namespace nuvik
