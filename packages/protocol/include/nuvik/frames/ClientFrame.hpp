#pragma once
// Messages a client sends to the host: one per WebSocket text message.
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
#include "nuvik/drafts/LiveDraft.hpp"
#include "nuvik/inbox/InboxGroups.hpp"
#include "nuvik/model/SessionModel.hpp"
#include "nuvik/pairing/Pairing.hpp"
#include "nuvik/permission/PermissionRequest.hpp"
#include "nuvik/push/PushEnvironment.hpp"
#include "nuvik/push/PushRelay.hpp"
#include "nuvik/queue/QueueReview.hpp"
#include "nuvik/search/AgentSearch.hpp"
#include "nuvik/settings/DetectedTool.hpp"
#include "nuvik/settings/SettingChange.hpp"
#include "nuvik/start/StartSessionRequest.hpp"
#include "nuvik/start/StartSettings.hpp"
#include "nuvik/terminal/TerminalHistory.hpp"
#include "nuvik/terminal/TerminalKey.hpp"
#include "nuvik/terminal/TerminalSize.hpp"

namespace nuvik {
namespace clientframe {

struct readStartOptions {
    static constexpr std::string_view wireCase = "readStartOptions";
    std::string requestId;
    std::string repoId;
    std::string path;
    bool operator==(const readStartOptions&) const = default;
};
BOOST_DESCRIBE_STRUCT(readStartOptions, (), (requestId, repoId, path))

struct resumeRezoze {
    static constexpr std::string_view wireCase = "resumeRezoze";
    std::string requestId;
    std::string sessionId;
    std::string revision;
    bool operator==(const resumeRezoze&) const = default;
};
BOOST_DESCRIBE_STRUCT(resumeRezoze, (), (requestId, sessionId, revision))

struct startManagedShell {
    static constexpr std::string_view wireCase = "startManagedShell";
    std::string requestId;
    StartPlace place;
    std::string shell;
    bool operator==(const startManagedShell&) const = default;
};
BOOST_DESCRIBE_STRUCT(startManagedShell, (), (requestId, place, shell))

struct startSession {
    static constexpr std::string_view wireCase = "startSession";
    std::string requestId;
    StartSessionRequest request;
    bool operator==(const startSession&) const = default;
};
BOOST_DESCRIBE_STRUCT(startSession, (), (requestId, request))

struct startConfiguredSession {
    static constexpr std::string_view wireCase = "startConfiguredSession";
    std::string requestId;
    StartSessionRequest request;
    StartSettings settings;
    bool operator==(const startConfiguredSession&) const = default;
};
BOOST_DESCRIBE_STRUCT(startConfiguredSession, (), (requestId, request, settings))

struct cancelResumeClaim {
    static constexpr std::string_view wireCase = "cancelResumeClaim";
    std::string requestId;
    UUID claimID;
    bool operator==(const cancelResumeClaim&) const = default;
};
BOOST_DESCRIBE_STRUCT(cancelResumeClaim, (), (requestId, claimID))

struct startPermissionSession {
    static constexpr std::string_view wireCase = "startPermissionSession";
    std::string requestId;
    StartSessionRequest request;
    StartSettings settings;
    bool operator==(const startPermissionSession&) const = default;
};
BOOST_DESCRIBE_STRUCT(startPermissionSession, (), (requestId, request, settings))

struct resumeSession {
    static constexpr std::string_view wireCase = "resumeSession";
    std::string requestId;
    ResumeSessionRequest request;
    bool operator==(const resumeSession&) const = default;
};
BOOST_DESCRIBE_STRUCT(resumeSession, (), (requestId, request))

struct sizeControl {
    static constexpr std::string_view wireCase = "sizeControl";
    std::string requestId;
    std::string sessionId;
    SizeOwner owner;
    SizeAction action;
    bool operator==(const sizeControl&) const = default;
};
BOOST_DESCRIBE_STRUCT(sizeControl, (), (requestId, sessionId, owner, action))

struct hello {
    static constexpr std::string_view wireCase = "hello";
    Hello _0;
    bool operator==(const hello&) const = default;
};
BOOST_DESCRIBE_STRUCT(hello, (), (_0))

struct subscribe {
    static constexpr std::string_view wireCase = "subscribe";
    std::string sessionId;
    bool transcript{};
    bool screen{};
    bool operator==(const subscribe&) const = default;
};
BOOST_DESCRIBE_STRUCT(subscribe, (), (sessionId, transcript, screen))

struct unsubscribe {
    static constexpr std::string_view wireCase = "unsubscribe";
    std::string sessionId;
    bool operator==(const unsubscribe&) const = default;
};
BOOST_DESCRIBE_STRUCT(unsubscribe, (), (sessionId))

struct readCodexConversation {
    static constexpr std::string_view wireCase = "readCodexConversation";
    std::string requestId;
    CodexConversationRead read;
    bool operator==(const readCodexConversation&) const = default;
};
BOOST_DESCRIBE_STRUCT(readCodexConversation, (), (requestId, read))

struct searchAgentSessions {
    static constexpr std::string_view wireCase = "searchAgentSessions";
    std::string requestId;
    std::string query;
    AgentSearchScope scope;
    bool operator==(const searchAgentSessions&) const = default;
};
BOOST_DESCRIBE_STRUCT(searchAgentSessions, (), (requestId, query, scope))

struct deleteAgentSearchIndex {
    static constexpr std::string_view wireCase = "deleteAgentSearchIndex";
    std::string requestId;
    bool operator==(const deleteAgentSearchIndex&) const = default;
};
BOOST_DESCRIBE_STRUCT(deleteAgentSearchIndex, (), (requestId))

struct readApprovalPage {
    static constexpr std::string_view wireCase = "readApprovalPage";
    std::string requestId;
    std::string sessionId;
    std::string permissionId;
    std::string digest;
    std::int64_t offset{};
    bool operator==(const readApprovalPage&) const = default;
};
BOOST_DESCRIBE_STRUCT(readApprovalPage, (), (requestId, sessionId, permissionId, digest, offset))

struct readTerminalHistory {
    static constexpr std::string_view wireCase = "readTerminalHistory";
    std::string requestId;
    std::string sessionId;
    std::optional<TerminalHistoryCursor> before;
    bool operator==(const readTerminalHistory&) const = default;
};
BOOST_DESCRIBE_STRUCT(readTerminalHistory, (), (requestId, sessionId, before))

struct sendText {
    static constexpr std::string_view wireCase = "sendText";
    std::string requestId;
    std::string sessionId;
    std::string text;
    bool operator==(const sendText&) const = default;
};
BOOST_DESCRIBE_STRUCT(sendText, (), (requestId, sessionId, text))

struct sendToPrompt {
    static constexpr std::string_view wireCase = "sendToPrompt";
    std::string requestId;
    std::string sessionId;
    UUID revision;
    std::string text;
    bool operator==(const sendToPrompt&) const = default;
};
BOOST_DESCRIBE_STRUCT(sendToPrompt, (), (requestId, sessionId, revision, text))

struct readSendReceipt {
    static constexpr std::string_view wireCase = "readSendReceipt";
    std::string requestId;
    std::string originalId;
    bool operator==(const readSendReceipt&) const = default;
};
BOOST_DESCRIBE_STRUCT(readSendReceipt, (), (requestId, originalId))

struct broadcastText {
    static constexpr std::string_view wireCase = "broadcastText";
    std::string requestId;
    std::string sessionId;
    UUID revision;
    std::string text;
    bool operator==(const broadcastText&) const = default;
};
BOOST_DESCRIBE_STRUCT(broadcastText, (), (requestId, sessionId, revision, text))

struct sheetInput {
    static constexpr std::string_view wireCase = "sheetInput";
    std::string requestId;
    std::string sessionId;
    UUID revision;
    TerminalSheetInput input;
    bool operator==(const sheetInput&) const = default;
};
BOOST_DESCRIBE_STRUCT(sheetInput, (), (requestId, sessionId, revision, input))

struct sendKey {
    static constexpr std::string_view wireCase = "sendKey";
    std::string requestId;
    std::string sessionId;
    TerminalKey key;
    std::optional<UUID> terminalInstance;
    bool operator==(const sendKey&) const = default;
};
BOOST_DESCRIBE_STRUCT(sendKey, (), (requestId, sessionId, key, terminalInstance))

struct interruptAndSend {
    static constexpr std::string_view wireCase = "interruptAndSend";
    std::string requestId;
    std::string sessionId;
    std::string text;
    std::optional<UUID> terminalInstance;
    bool operator==(const interruptAndSend&) const = default;
};
BOOST_DESCRIBE_STRUCT(interruptAndSend, (), (requestId, sessionId, text, terminalInstance))

struct sendQueuedNow {
    static constexpr std::string_view wireCase = "sendQueuedNow";
    std::string requestId;
    std::string sessionId;
    std::optional<UUID> terminalInstance;
    bool operator==(const sendQueuedNow&) const = default;
};
BOOST_DESCRIBE_STRUCT(sendQueuedNow, (), (requestId, sessionId, terminalInstance))

struct deliverReviewedQueue {
    static constexpr std::string_view wireCase = "deliverReviewedQueue";
    std::string requestId;
    std::string sessionId;
    std::optional<UUID> terminalInstance;
    QueueReview review;
    bool operator==(const deliverReviewedQueue&) const = default;
};
BOOST_DESCRIBE_STRUCT(deliverReviewedQueue, (), (requestId, sessionId, terminalInstance, review))

struct paste {
    static constexpr std::string_view wireCase = "paste";
    std::string requestId;
    std::string sessionId;
    std::string text;
    std::optional<UUID> terminalInstance;
    bool operator==(const paste&) const = default;
};
BOOST_DESCRIBE_STRUCT(paste, (), (requestId, sessionId, text, terminalInstance))

struct answerPermission {
    static constexpr std::string_view wireCase = "answerPermission";
    std::string requestId;
    std::string sessionId;
    std::string permissionId;
    PermissionDecision decision;
    bool operator==(const answerPermission&) const = default;
};
BOOST_DESCRIBE_STRUCT(answerPermission, (), (requestId, sessionId, permissionId, decision))

struct registerPushToken {
    static constexpr std::string_view wireCase = "registerPushToken";
    std::string token;
    PushEnvironment environment;
    bool operator==(const registerPushToken&) const = default;
};
BOOST_DESCRIBE_STRUCT(registerPushToken, (), (token, environment))

struct liveActivityToken {
    static constexpr std::string_view wireCase = "liveActivityToken";
    std::string token;
    PushEnvironment environment;
    bool active{};
    bool operator==(const liveActivityToken&) const = default;
};
BOOST_DESCRIBE_STRUCT(liveActivityToken, (), (token, environment, active))

struct registerPushRelay {
    static constexpr std::string_view wireCase = "registerPushRelay";
    PushRelayRegistration _0;
    bool operator==(const registerPushRelay&) const = default;
};
BOOST_DESCRIBE_STRUCT(registerPushRelay, (), (_0))

struct viewing {
    static constexpr std::string_view wireCase = "viewing";
    std::optional<std::string> sessionId;
    std::optional<std::string> focusedTerminal;
    bool operator==(const viewing&) const = default;
};
BOOST_DESCRIBE_STRUCT(viewing, (), (sessionId, focusedTerminal))

struct requestTestPush {
    static constexpr std::string_view wireCase = "requestTestPush";
    std::string requestId;
    bool operator==(const requestTestPush&) const = default;
};
BOOST_DESCRIBE_STRUCT(requestTestPush, (), (requestId))

struct readSubagent {
    static constexpr std::string_view wireCase = "readSubagent";
    std::string requestId;
    std::string sessionId;
    std::string subagentId;
    bool operator==(const readSubagent&) const = default;
};
BOOST_DESCRIBE_STRUCT(readSubagent, (), (requestId, sessionId, subagentId))

struct readTranscriptPage {
    static constexpr std::string_view wireCase = "readTranscriptPage";
    std::string requestId;
    std::string sessionId;
    std::optional<std::string> before;
    bool operator==(const readTranscriptPage&) const = default;
};
BOOST_DESCRIBE_STRUCT(readTranscriptPage, (), (requestId, sessionId, before))

struct readChanges {
    static constexpr std::string_view wireCase = "readChanges";
    std::string requestId;
    std::string sessionId;
    bool operator==(const readChanges&) const = default;
};
BOOST_DESCRIBE_STRUCT(readChanges, (), (requestId, sessionId))

struct readPullRequest {
    static constexpr std::string_view wireCase = "readPullRequest";
    std::string requestId;
    std::string sessionId;
    bool operator==(const readPullRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(readPullRequest, (), (requestId, sessionId))

struct readDiff {
    static constexpr std::string_view wireCase = "readDiff";
    std::string requestId;
    std::string sessionId;
    std::string path;
    bool operator==(const readDiff&) const = default;
};
BOOST_DESCRIBE_STRUCT(readDiff, (), (requestId, sessionId, path))

struct commit {
    static constexpr std::string_view wireCase = "commit";
    std::string requestId;
    std::string sessionId;
    std::string message;
    std::vector<std::string> paths;
    bool confirmDefaultBranch{};
    bool operator==(const commit&) const = default;
};
BOOST_DESCRIBE_STRUCT(commit, (), (requestId, sessionId, message, paths, confirmDefaultBranch))

struct commitFiles {
    static constexpr std::string_view wireCase = "commitFiles";
    std::string requestId;
    std::string sessionId;
    std::string message;
    std::vector<CommitFile> files;
    bool confirmDefaultBranch{};
    bool operator==(const commitFiles&) const = default;
};
BOOST_DESCRIBE_STRUCT(commitFiles, (), (requestId, sessionId, message, files, confirmDefaultBranch))

struct push {
    static constexpr std::string_view wireCase = "push";
    std::string requestId;
    std::string sessionId;
    bool confirmDefaultBranch{};
    bool operator==(const push&) const = default;
};
BOOST_DESCRIBE_STRUCT(push, (), (requestId, sessionId, confirmDefaultBranch))

struct readRepoLogo {
    static constexpr std::string_view wireCase = "readRepoLogo";
    std::string requestId;
    std::string repoId;
    bool operator==(const readRepoLogo&) const = default;
};
BOOST_DESCRIBE_STRUCT(readRepoLogo, (), (requestId, repoId))

struct listGroups {
    static constexpr std::string_view wireCase = "listGroups";
    std::string requestId;
    bool operator==(const listGroups&) const = default;
};
BOOST_DESCRIBE_STRUCT(listGroups, (), (requestId))

struct createGroup {
    static constexpr std::string_view wireCase = "createGroup";
    std::string requestId;
    InboxGroupDefinition group;
    bool operator==(const createGroup&) const = default;
};
BOOST_DESCRIBE_STRUCT(createGroup, (), (requestId, group))

struct renameGroup {
    static constexpr std::string_view wireCase = "renameGroup";
    std::string requestId;
    UUID groupId;
    std::string name;
    bool operator==(const renameGroup&) const = default;
};
BOOST_DESCRIBE_STRUCT(renameGroup, (), (requestId, groupId, name))

struct setGroupTint {
    static constexpr std::string_view wireCase = "setGroupTint";
    std::string requestId;
    UUID groupId;
    std::optional<InboxGroupTint> tint;
    bool operator==(const setGroupTint&) const = default;
};
BOOST_DESCRIBE_STRUCT(setGroupTint, (), (requestId, groupId, tint))

struct deleteGroup {
    static constexpr std::string_view wireCase = "deleteGroup";
    std::string requestId;
    UUID groupId;
    bool operator==(const deleteGroup&) const = default;
};
BOOST_DESCRIBE_STRUCT(deleteGroup, (), (requestId, groupId))

struct reorderGroups {
    static constexpr std::string_view wireCase = "reorderGroups";
    std::string requestId;
    std::vector<UUID> groupIds;
    bool operator==(const reorderGroups&) const = default;
};
BOOST_DESCRIBE_STRUCT(reorderGroups, (), (requestId, groupIds))

struct reorderGroupsIfCurrent {
    static constexpr std::string_view wireCase = "reorderGroupsIfCurrent";
    std::string requestId;
    std::vector<UUID> previous;
    std::vector<UUID> groupIds;
    bool operator==(const reorderGroupsIfCurrent&) const = default;
};
BOOST_DESCRIBE_STRUCT(reorderGroupsIfCurrent, (), (requestId, previous, groupIds))

struct moveGroupMember {
    static constexpr std::string_view wireCase = "moveGroupMember";
    std::string requestId;
    InboxGroupMember member;
    std::optional<UUID> groupId;
    bool operator==(const moveGroupMember&) const = default;
};
BOOST_DESCRIBE_STRUCT(moveGroupMember, (), (requestId, member, groupId))

struct readLocalModels {
    static constexpr std::string_view wireCase = "readLocalModels";
    std::string requestId;
    bool operator==(const readLocalModels&) const = default;
};
BOOST_DESCRIBE_STRUCT(readLocalModels, (), (requestId))

struct readSettings {
    static constexpr std::string_view wireCase = "readSettings";
    std::string requestId;
    bool operator==(const readSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(readSettings, (), (requestId))

struct updateSettings {
    static constexpr std::string_view wireCase = "updateSettings";
    std::string requestId;
    std::vector<SettingChange> changes;
    bool operator==(const updateSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(updateSettings, (), (requestId, changes))

struct planHooks {
    static constexpr std::string_view wireCase = "planHooks";
    std::string requestId;
    HookPlanAction action;
    bool operator==(const planHooks&) const = default;
};
BOOST_DESCRIBE_STRUCT(planHooks, (), (requestId, action))

struct applyHooks {
    static constexpr std::string_view wireCase = "applyHooks";
    std::string requestId;
    std::string planId;
    bool operator==(const applyHooks&) const = default;
};
BOOST_DESCRIBE_STRUCT(applyHooks, (), (requestId, planId))

struct restartHost {
    static constexpr std::string_view wireCase = "restartHost";
    std::string requestId;
    bool operator==(const restartHost&) const = default;
};
BOOST_DESCRIBE_STRUCT(restartHost, (), (requestId))

struct revokeDevice {
    static constexpr std::string_view wireCase = "revokeDevice";
    std::string requestId;
    std::string deviceId;
    bool operator==(const revokeDevice&) const = default;
};
BOOST_DESCRIBE_STRUCT(revokeDevice, (), (requestId, deviceId))

struct parkSession {
    static constexpr std::string_view wireCase = "parkSession";
    std::string requestId;
    std::string sessionId;
    std::optional<Date> until;
    bool operator==(const parkSession&) const = default;
};
BOOST_DESCRIBE_STRUCT(parkSession, (), (requestId, sessionId, until))

struct unparkSession {
    static constexpr std::string_view wireCase = "unparkSession";
    std::string requestId;
    std::string sessionId;
    bool operator==(const unparkSession&) const = default;
};
BOOST_DESCRIBE_STRUCT(unparkSession, (), (requestId, sessionId))

struct archiveSession {
    static constexpr std::string_view wireCase = "archiveSession";
    std::string requestId;
    std::string sessionId;
    bool operator==(const archiveSession&) const = default;
};
BOOST_DESCRIBE_STRUCT(archiveSession, (), (requestId, sessionId))

struct readBranchDiff {
    static constexpr std::string_view wireCase = "readBranchDiff";
    std::string requestId;
    std::string sessionId;
    bool operator==(const readBranchDiff&) const = default;
};
BOOST_DESCRIBE_STRUCT(readBranchDiff, (), (requestId, sessionId))

struct uploadAttachment {
    static constexpr std::string_view wireCase = "uploadAttachment";
    std::string requestId;
    std::string sessionId;
    AttachmentChunk chunk;
    bool operator==(const uploadAttachment&) const = default;
};
BOOST_DESCRIBE_STRUCT(uploadAttachment, (), (requestId, sessionId, chunk))

struct readFile {
    static constexpr std::string_view wireCase = "readFile";
    std::string requestId;
    std::string sessionId;
    FileReadRequest request;
    bool operator==(const readFile&) const = default;
};
BOOST_DESCRIBE_STRUCT(readFile, (), (requestId, sessionId, request))

struct saveRepositoryAttachment {
    static constexpr std::string_view wireCase = "saveRepositoryAttachment";
    std::string requestId;
    std::string sessionId;
    std::string storedName;
    std::string path;
    RepositoryAttachmentTarget target;
    std::string operationId;
    bool operator==(const saveRepositoryAttachment&) const = default;
};
BOOST_DESCRIBE_STRUCT(saveRepositoryAttachment, (), (requestId, sessionId, storedName, path, target, operationId))

struct setModel {
    static constexpr std::string_view wireCase = "setModel";
    std::string requestId;
    std::string sessionId;
    ModelChange change;
    bool operator==(const setModel&) const = default;
};
BOOST_DESCRIBE_STRUCT(setModel, (), (requestId, sessionId, change))

struct liveDraft {
    static constexpr std::string_view wireCase = "liveDraft";
    std::string requestId;
    std::string sessionId;
    LiveDraft draft;
    bool operator==(const liveDraft&) const = default;
};
BOOST_DESCRIBE_STRUCT(liveDraft, (), (requestId, sessionId, draft))

struct submitLiveDraft {
    static constexpr std::string_view wireCase = "submitLiveDraft";
    std::string requestId;
    std::string sessionId;
    LiveDraft draft;
    bool typed{};
    bool interrupt{};
    bool operator==(const submitLiveDraft&) const = default;
};
BOOST_DESCRIBE_STRUCT(submitLiveDraft, (), (requestId, sessionId, draft, typed, interrupt))

struct ping {
    static constexpr std::string_view wireCase = "ping";
    std::uint64_t nonce{};
    bool operator==(const ping&) const = default;
};
BOOST_DESCRIBE_STRUCT(ping, (), (nonce))

}  // namespace clientframe

using ClientFrameVariant = std::variant<clientframe::readStartOptions,
                                 clientframe::resumeRezoze,
                                 clientframe::startManagedShell,
                                 clientframe::startSession,
                                 clientframe::startConfiguredSession,
                                 clientframe::cancelResumeClaim,
                                 clientframe::startPermissionSession,
                                 clientframe::resumeSession,
                                 clientframe::sizeControl,
                                 clientframe::hello,
                                 clientframe::subscribe,
                                 clientframe::unsubscribe,
                                 clientframe::readCodexConversation,
                                 clientframe::searchAgentSessions,
                                 clientframe::deleteAgentSearchIndex,
                                 clientframe::readApprovalPage,
                                 clientframe::readTerminalHistory,
                                 clientframe::sendText,
                                 clientframe::sendToPrompt,
                                 clientframe::readSendReceipt,
                                 clientframe::broadcastText,
                                 clientframe::sheetInput,
                                 clientframe::sendKey,
                                 clientframe::interruptAndSend,
                                 clientframe::sendQueuedNow,
                                 clientframe::deliverReviewedQueue,
                                 clientframe::paste,
                                 clientframe::answerPermission,
                                 clientframe::registerPushToken,
                                 clientframe::liveActivityToken,
                                 clientframe::registerPushRelay,
                                 clientframe::viewing,
                                 clientframe::requestTestPush,
                                 clientframe::readSubagent,
                                 clientframe::readTranscriptPage,
                                 clientframe::readChanges,
                                 clientframe::readPullRequest,
                                 clientframe::readDiff,
                                 clientframe::commit,
                                 clientframe::commitFiles,
                                 clientframe::push,
                                 clientframe::readRepoLogo,
                                 clientframe::listGroups,
                                 clientframe::createGroup,
                                 clientframe::renameGroup,
                                 clientframe::setGroupTint,
                                 clientframe::deleteGroup,
                                 clientframe::reorderGroups,
                                 clientframe::reorderGroupsIfCurrent,
                                 clientframe::moveGroupMember,
                                 clientframe::readLocalModels,
                                 clientframe::readSettings,
                                 clientframe::updateSettings,
                                 clientframe::planHooks,
                                 clientframe::applyHooks,
                                 clientframe::restartHost,
                                 clientframe::revokeDevice,
                                 clientframe::parkSession,
                                 clientframe::unparkSession,
                                 clientframe::archiveSession,
                                 clientframe::readBranchDiff,
                                 clientframe::uploadAttachment,
                                 clientframe::readFile,
                                 clientframe::saveRepositoryAttachment,
                                 clientframe::setModel,
                                 clientframe::liveDraft,
                                 clientframe::submitLiveDraft,
                                 clientframe::ping>;

struct ClientFrame : ClientFrameVariant {
    using variant::variant;
    // The case name, as on the wire.
    std::string_view caseName() const;
    // The request identifier the frame carries; none for the eight cases without one.
    std::optional<std::string> requestId() const;
    // Reads the request identifier out of a message that did not decode.
    static std::optional<std::string> requestIdInUndecodable(std::string_view bytes);
};
NUVIK_WIRE_CODABLE(ClientFrame);

}  // namespace nuvik
