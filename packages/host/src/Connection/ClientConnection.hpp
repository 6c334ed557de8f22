#pragma once
// The host's side of one /v1/ws session: the hello handshake, the first
// frames, the writer that drains the outbox, the inbound pump that hands each
// frame to handle() one at a time, write admission, and the teardown.
//
// The connection's own fields are touched only by its run task. The other
// tasks (hello watchdog, writer, registry forwarder) send only through the
// outbox. Everything runs on the connection's strand.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "Audit/AuditEntry.hpp"
#include "Connection/ConnectionServices.hpp"
#include "Connection/ConnectionTask.hpp"
#include "Connection/Outbox.hpp"
#include "Connection/RateLimiter.hpp"
#include "KeepAwake/DurationClock.hpp"
#include "KeepAwake/SessionFeed.hpp"
#include "Server/WebSocketChannel.hpp"
#include "Sources/SessionSource.hpp"
#include "Connection/SizeReceipts.hpp"
#include "Sources/TerminalSizeSource.hpp"
#include "nuvik/frames/ClientFrame.hpp"
#include "nuvik/frames/ServerFrame.hpp"
#include "nuvik/permission/PermissionRequest.hpp"

namespace nuvik::host {

class DeviceStore;
class HostSettingsService;
struct HostSettingsFailure;

class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
public:
    enum class SendOutcome { sent, failed, stalled };
    // Sends one text; throws when it fails.
    using SendOperation = std::function<boost::asio::awaitable<void>(std::string text)>;
    using WriteAction = std::function<boost::asio::awaitable<SourceResult<void>>()>;

    static constexpr std::chrono::seconds helloTimeout{10};
    static constexpr std::size_t maxMessageBytes = 262'144;
    static constexpr std::chrono::seconds sendDeadline{30};
    static constexpr std::uint16_t policyViolation = 1008;
    // Replies to writes echo this many characters of the request id.
    static constexpr std::size_t echoedRequestCharacters = 128;
    static constexpr std::size_t auditedSessionCharacters = 256;
    // The request id as replies echo it.
    static std::string echoed(std::string_view requestId);

    static std::shared_ptr<ClientConnection> make(boost::asio::any_io_executor executor,
                                                  std::shared_ptr<const ConnectionServices> services,
                                                  std::string deviceId, std::shared_ptr<Outbox> outbox);
    ClientConnection(boost::asio::any_io_executor executor, std::shared_ptr<const ConnectionServices> services,
                     std::string deviceId, std::shared_ptr<Outbox> outbox);

    // Lasts as long as the session; never fails. `inbound` and `outbound`
    // must outlive it; every task that uses them has ended when it returns.
    // Cancelling the awaiting task cancels the connection.
    boost::asio::awaitable<void> run(WebSocketInbound& inbound, WebSocketOutbound& outbound);
    // Ends the session as the client closing would; callable from any thread.
    void cancel();

    // The frame's wire text; none when it cannot be encoded.
    static std::optional<std::string> encode(const ServerFrame& frame);
    // Races `send` against `timeout` on `clock`; the loser is cancelled.
    static boost::asio::awaitable<SendOutcome> sendWithin(DurationClock::Duration timeout,
                                                          std::shared_ptr<DurationClock> clock, std::string text,
                                                          SendOperation send);

    // One decoded frame after the hello; every case has its handler here.
    boost::asio::awaitable<void> handle(ClientFrame frame);
    // A binary message, or text that is not a frame this host knows.
    void answerUndecodable(const WebSocketMessage& message);
    static WireError unknownWrite();
    // The relay route of this device's pushes; none unless the host pushes
    // through the relay.
    boost::asio::awaitable<std::optional<PushRoute>> pushRoute();

    // The one path of every state-changing client frame: idempotent per
    // device and request id, rate-limited per session, audited before and
    // after, answered by exactly one writeResult.
    boost::asio::awaitable<void> write(std::string requestId, std::string sessionId, AuditKind kind,
                                       std::int64_t byteCount, std::optional<std::string> detail,
                                       WriteAction perform);
    boost::asio::awaitable<std::expected<void, WireError>> requirePairedDevice();
    static WireError wireError(const SourceFailure& failure);
    static WireError wireError(std::exception_ptr failure);
    static WireError rateLimitedWrite();

    // A page of older transcript entries: refused at once (rate, load) or
    // answered by a task of its own that outlives the connection.
    void readTranscriptPage(std::string requestId, std::string sessionId, std::optional<std::string> before);
    // One subagent's transcript in one frame, then a writeResult.
    boost::asio::awaitable<void> readSubagent(std::string requestId, std::string sessionId, std::string subagentId);
    // The page with its oldest entries dropped until its frame fits `limit`.
    static std::expected<TranscriptPage, WireError> fitted(TranscriptPage page, std::int64_t limit);
    // A subagentTranscript frame within the subagent frame limit.
    static ServerFrame subagentFrame(std::string sessionId, std::string subagentId,
                                     std::vector<TranscriptEntry> entries);

    // Git changes of a session's worktree: the seven change frames.
    static bool isChangeFrame(const ClientFrame& frame);
    boost::asio::awaitable<void> handleChanges(const ClientFrame& frame);
    // The session's current merged row, or the registry's unknown session.
    boost::asio::awaitable<SourceResult<SessionSummary>> changesSession(std::string sessionId);
    // The data frames cut until they fit the wire, marked truncated then.
    static ServerFrame diffFrame(FileDiff diff);
    static ServerFrame branchDiffFrame(BranchDiff diff);
    // The badge the session row holds, sanitised; never a new gh run.
    boost::asio::awaitable<void> readPullRequest(std::string requestId, std::string sessionId);
    // One page of the Codex conversation behind a session, then a writeResult.
    boost::asio::awaitable<void> readCodexConversation(std::string requestId, CodexConversationRead read);
    // A codexConversation frame within the frame limit, oldest entries dropped first.
    static ServerFrame codexConversationFrame(std::string requestId, CodexConversationPage page);

    // Whether the devices file lists the device, read afresh on the store's
    // queue; false when it cannot be read. The caller's cancellation does not
    // reach the store.
    static boost::asio::awaitable<bool> isPaired(std::shared_ptr<DeviceStore> devices, std::string deviceId);

    static constexpr std::size_t maxSubscriptions = 16;
    static constexpr std::size_t composerCharacters = 32'768;
    // Unknown session ids are quoted in refusals only this far.
    static constexpr std::size_t quotedSessionCharacters = 100;

    // The agentSearch frame of `page` with hits dropped from the end until
    // its wire text fits one message.
    static ServerFrame fittedSearchFrame(const std::string& requestId, AgentSearchPage page);

    // The answer of every frame whose feature this host does not have yet.
    static WireError notHandledYet();

    // Attachments: a chunk of an upload to a session (one writeResult each,
    // attachmentStored before the last), and a save of an upload into the
    // session's repository through the audited write.
    boost::asio::awaitable<void> uploadAttachment(std::string requestId, std::string sessionId, AttachmentChunk chunk);
    boost::asio::awaitable<void> saveRepositoryAttachment(clientframe::saveRepositoryAttachment save);
    // An upload's audit detail: the name without control characters, cut to
    // 120 scalars, then ", <bytes> bytes".
    static std::string auditDetail(std::string_view name, std::int64_t bytes);
    static WireError invalidAttachmentDestination();

    // File reads: one piece (or thumbnail) of a session's file, or of an
    // image kept from its transcript, as fileContent then writeResult.
    boost::asio::awaitable<void> readFile(std::string requestId, std::string sessionId, FileReadRequest request);

    // Settings frames: the phone's sentence for a failure, the audit detail
    // of a change list, and the delay before a requested restart.
    static WireError settingsError(const HostSettingsFailure& failure);
    static std::string auditDetail(const std::vector<SettingChange>& changes);
    static constexpr std::chrono::milliseconds settingsRestartDelay{300};
    // Refuses text longer than the composer takes; nothing is typed then.
    static std::expected<void, WireError> checkComposer(std::string_view text);
    static WireError noKeyboardGrant();
    // Keeper sessions take keys only from the host's terminal devices.
    boost::asio::awaitable<std::expected<void, WireError>> checkKeyboardGrant(std::string sessionId);
    // The audited size of an answer: the UTF-8 bytes of its words.
    static std::int64_t byteCount(const PermissionDecision& decision);
    // Answers the session's pending prompt through whoever holds it.
    boost::asio::awaitable<SourceResult<void>> answer(std::string sessionId, std::string permissionId,
                                                      PermissionDecision decision);

    // Switches a running agent's model or effort by typing its command, and
    // waits briefly for the agent to confirm it; one writeResult.
    boost::asio::awaitable<void> setModel(std::string requestId, std::string sessionId, ModelChange change);
    // Cancels a stale resume claim; one writeResult.
    boost::asio::awaitable<void> cancelResumeClaim(std::string requestId, UUID claimID);
    // Returns once the published row is missing or not working, or `limit` has passed.
    boost::asio::awaitable<void> waitUntilStopped(std::string sessionId, DurationClock::Duration limit);
    static constexpr std::chrono::seconds modelConfirmationWait{3};
    static constexpr std::chrono::milliseconds modelPollInterval{100};

    // Session-view typing: pastes, interrupt-and-send, queued messages,
    // broadcasts and live drafts.
    static bool isTypingFrame(const ClientFrame& frame);
    boost::asio::awaitable<void> handleTyping(const ClientFrame& frame);
    // Runs `perform`, first sending Escape and waiting for the agent to stop
    // when `interrupt` is set and the agent is working.
    boost::asio::awaitable<SourceResult<void>> afterInterruptIfWorking(bool interrupt, std::string sessionId,
                                                                       std::optional<UUID> instance,
                                                                       WriteAction perform);
    boost::asio::awaitable<SourceResult<void>> interruptThenSend(std::string text, std::string sessionId,
                                                                 std::optional<UUID> instance);
    // A queue is delivered only with the review the user saw.
    boost::asio::awaitable<SourceResult<void>> handleSendQueuedNow(std::string sessionId,
                                                                   std::optional<UUID> instance,
                                                                   std::optional<QueueReview> review);
    boost::asio::awaitable<SourceResult<void>> broadcastText(std::string sessionId, UUID revision, std::string text);
    boost::asio::awaitable<SourceResult<void>> sendToPrompt(std::string sessionId, UUID revision, std::string text);
    // One live-draft edit, outside the write admission; one writeResult.
    boost::asio::awaitable<void> liveDraftEdit(std::string requestId, std::string sessionId, LiveDraft draft);
    // Drops the drafts of a device that owns the session's draft but is no longer paired.
    boost::asio::awaitable<void> forgetUnpairedOwner(std::string sessionKey);
    boost::asio::awaitable<SourceResult<void>> submitLiveDraft(std::string sessionId, LiveDraft draft, bool typed,
                                                               bool interrupt);
    boost::asio::awaitable<SourceResult<void>> deliverLiveDraft(LiveDraft draft, std::string sessionKey, bool typed,
                                                                bool interrupt);

    // Key sheets: one key or pasted text from a client's key sheet, through
    // the write admission (audited as sendKey with 0 bytes, or as paste).
    boost::asio::awaitable<void> handleSheetInput(std::string requestId, std::string sessionId, UUID revision,
                                                  TerminalSheetInput input);

    // Starts or replaces the session's subscription; an error frame on refusal.
    boost::asio::awaitable<void> subscribe(std::string sessionId, bool transcript, bool screen);
    void unsubscribe(const std::string& sessionId);

    // Side streams and inbox groups: host-wide values every connection
    // follows after its hello. Each starter returns the operation that stops
    // what it started (one that does nothing when it started nothing).
    using StopOperation = std::function<boost::asio::awaitable<void>()>;
    // All of them, in their fixed order; run once, after sizeEnabled is set.
    boost::asio::awaitable<StopOperation> forwardAllSideStreams(const Hello& hello);
    // Local models, earnings and host status.
    boost::asio::awaitable<StopOperation> forwardSideStreams();
    // Today statistics and usage limits.
    boost::asio::awaitable<StopOperation> forwardTodayAndLimits();
    // A frame's localModelsVersion as this host reports it.
    static HostStatus reportedStatus(HostStatus status);

    // Repository catalog: every published catalog as a `repos` frame, and
    // logo reads answered from the catalog source.
    static constexpr std::size_t maxRepoIdCharacters = 1'024;
    boost::asio::awaitable<StopOperation> forwardRepos();
    boost::asio::awaitable<void> readRepoLogo(std::string requestId, std::string repoId);

    const std::string& deviceId() const { return deviceId_; }
    const UUID& id() const { return id_; }
    const std::shared_ptr<Outbox>& outbox() const { return outbox_; }
    // Negotiated in the hello; read them once run() has passed the hello.
    bool searchV1() const { return searchV1_; }
    bool sizeEnabled() const { return sizeEnabled_; }
    bool groupsEnabled() const { return groupsEnabled_; }

    // Terminal size control, terminal history, approval pages and session
    // resources.
    // One sizeControl frame: exactly one writeResult.
    boost::asio::awaitable<void> sizeRequest(SizeAction action, SizeOwner owner, std::string session,
                                             std::string request);
    static WireError sizeBounds();
    // Dropping a grant gives the size back to the terminal.
    void dropGrant(const std::string& sessionId);
    void dropGrants();
    bool holdsGrants() const { return !grants_.empty(); }
    // One page of scroll-back: terminalHistory then writeResult, or one refusal.
    boost::asio::awaitable<void> readTerminalHistory(std::string requestId, std::string sessionId,
                                                     std::optional<TerminalHistoryCursor> before);
    // One page of a prompt's evidence: approvalPage then writeResult, or one refusal.
    boost::asio::awaitable<void> readApprovalPage(std::string requestId, std::string sessionId,
                                                  std::string permissionId, std::string digest, std::int64_t offset);
    // Subscribes to the session resource sampler when the host has one;
    // returns the operation that stops the stream.
    boost::asio::awaitable<std::function<boost::asio::awaitable<void>()>> forwardResources();
    // The sample as sent: without listening ports when its frame would be
    // larger than `limit` bytes.
    static SessionResources fittedResources(SessionResources resources, std::size_t limit);

private:
    struct InboundRead {
        std::optional<WebSocketMessage> message;
        std::optional<std::string> failure;  // the diagnostic of a failed read
        bool cancelled = false;
    };

    boost::asio::awaitable<void> serve(WebSocketInbound& inbound, WebSocketOutbound& outbound);
    boost::asio::awaitable<InboundRead> readMessage(WebSocketInbound& inbound);
    std::shared_ptr<ConnectionTask> spawnHelloWatchdog(WebSocketOutbound& outbound);
    boost::asio::awaitable<std::optional<Hello>> readHello(WebSocketInbound& inbound, WebSocketOutbound& outbound);
    static boost::asio::awaitable<void> reject(WebSocketOutbound& outbound, WireError error);
    std::shared_ptr<ConnectionTask> spawnWriter(WebSocketOutbound& outbound);
    std::shared_ptr<ConnectionTask> spawnForwarder(std::shared_ptr<SessionFrameStream> stream);
    boost::asio::awaitable<void> pump(WebSocketInbound& inbound);
    boost::asio::awaitable<bool> devicePaired();
    bool isCancelled() const { return cancelled_.load(); }

    // Frame dispatch, by feature.
    boost::asio::awaitable<void> handleReaderRequest(const ClientFrame& frame);
    boost::asio::awaitable<void> handleChangesOrStart(const ClientFrame& frame);
    // The start and resume frames: one start through the start service, answered by
    // startOptions or startResult and then one writeResult.
    boost::asio::awaitable<void> handleStart(const ClientFrame& frame);
    // Restarting a keeper session's saved program.
    boost::asio::awaitable<void> resumeRezoze(std::string requestId, std::string sessionId, std::string revision);
    boost::asio::awaitable<void> handleSessionView(const ClientFrame& frame);
    boost::asio::awaitable<void> handleDeviceRequest(const ClientFrame& frame);
    boost::asio::awaitable<void> handleGroups(const ClientFrame& frame);
    // One group change as an audited write under the host-wide key "host-groups".
    boost::asio::awaitable<void> updateGroups(std::string requestId, std::string detail, std::string name,
                                              std::function<std::expected<void, WireError>(InboxGroups&)> change);
    boost::asio::awaitable<void> handleSettings(const ClientFrame& frame);
    // A settings change through write(); the operation's error, if any.
    using SettingsOperation = std::function<boost::asio::awaitable<std::optional<WireError>>()>;
    boost::asio::awaitable<void> settingsWrite(std::string requestId, AuditKind kind, std::optional<std::string> detail,
                                               bool sendSettings, SettingsOperation operation);
    boost::asio::awaitable<void> applyHooks(std::string requestId, std::string planId,
                                            std::shared_ptr<HostSettingsService> settings);
    boost::asio::awaitable<void> restartHost(std::string requestId, std::shared_ptr<HostSettingsService> settings);
    boost::asio::awaitable<void> handleParking(const ClientFrame& frame);
    // Agent-session search and the deletion of its index.
    boost::asio::awaitable<void> handleAgentSearch(const ClientFrame& frame);
    // Cancels the running search task, if any.
    void cancelAgentSearch();
    boost::asio::awaitable<void> readSendReceipt(std::string requestId, std::string originalId);
    void readLocalModels(const std::string& requestId);
    // The switch itself; success means the agent confirmed the change.
    boost::asio::awaitable<SourceResult<void>> performModelSwitch(std::string sessionId, ModelChange change);
    // Steps of subscribe() after the registry's lookup.
    void startSubscription(const std::string& sessionId, bool known, bool transcript, bool screen);
    // The task of one subscription: its streams side by side.
    ConnectionTask::Body subscriptionBody(const std::string& sessionId, bool transcript, bool screen) const;
    // Answers a frame whose feature is not part of this host yet.
    void answerNotHandledYet(const ClientFrame& frame);
    // After a change write: the worktree's new list, when it can be read.
    boost::asio::awaitable<void> sendFreshChanges(SessionSummary session);

    // Answering prompts.
    struct ApprovalRead {
        std::string id;
        std::string session;
        std::string digest;
        std::int64_t next = 0;
        std::int64_t total = 0;
    };
    boost::asio::awaitable<SourceResult<std::string>> resolveNotificationID(const std::string& permissionId,
                                                                            const std::string& sessionId,
                                                                            const PermissionDecision& decision);
    boost::asio::awaitable<SourceResult<void>> verifyQuestionCard(const std::string& sessionId,
                                                                  const std::string& permissionId,
                                                                  const PermissionDecision& decision,
                                                                  const std::optional<std::string>& digest);

    ConnectionStrand strand_;
    std::shared_ptr<const ConnectionServices> services_;
    std::string deviceId_;
    UUID id_;
    std::shared_ptr<Outbox> outbox_;
    bool searchV1_ = false;
    // The search task started last, with its own cancellation flag.
    struct SearchTask;
    std::shared_ptr<SearchTask> searchTask_;
    // Agent-session searches, under the key "search".
    RateLimiter searchLimiter_{6, std::chrono::seconds(10)};
    bool groupsEnabled_ = false;
    bool sizeEnabled_ = false;
    std::uint64_t lastSizeClaim_ = 0;
    // Conversation reads ("conversation") and transcript pages ("transcriptPage").
    RateLimiter conversationLimiter_{12, std::chrono::seconds(10)};
    // Terminal history reads, under the key "history".
    RateLimiter historyLimiter_{3, std::chrono::seconds(10)};
    // Size changes, per session id.
    RateLimiter sizeLimiter_{5, std::chrono::seconds(10)};
    // Session id to its subscription task; an entry stays after its task
    // ended by itself, until unsubscribe, resubscribe or the end.
    std::map<std::string, std::shared_ptr<ConnectionTask>> subscriptions_;
    // The evidence this connection read last, page by page.
    std::optional<ApprovalRead> approvalRead_;

    // Terminal size control, terminal history and approval pages.
    struct PaneGrant {
        SizeOwner owner;
        std::shared_ptr<TerminalSizeGrant> terminal;
    };
    struct EvidencePageRead {
        std::string bytes;
        std::int64_t total = 0;
    };
    std::optional<SizeOwner> grantOwner(const std::string& sessionId) const;
    std::expected<void, WireError> allowSizeWrite(const std::string& sessionId);
    boost::asio::awaitable<SourceResult<void>> applySize(SizeAction action, SizeOwner owner, std::string session);
    boost::asio::awaitable<SourceResult<void>> takeSize(SizeOwner owner, std::string session);
    boost::asio::awaitable<SourceResult<std::optional<TerminalHistory>>> historyPage(
        std::string sessionId, std::optional<TerminalHistoryCursor> before);
    boost::asio::awaitable<SourceResult<EvidencePageRead>> checkedApprovalPage(std::string requestId,
                                                                               std::string sessionId,
                                                                               std::string permissionId,
                                                                               std::string digest,
                                                                               std::int64_t offset);
    boost::asio::awaitable<SourceResult<EvidencePageRead>> approvalPage(std::string sessionId,
                                                                        std::string permissionId,
                                                                        std::string digest, std::int64_t offset);
    SizeReceipts sizeReceipts_;
    // Session id (as the client sent it) to the size this connection controls.
    std::map<std::string, PaneGrant> grants_;

    std::atomic<bool> cancelled_{false};
    // Interrupts the inbound read in progress; raised on the strand.
    boost::asio::cancellation_signal readSignal_;
};

}  // namespace nuvik::host
