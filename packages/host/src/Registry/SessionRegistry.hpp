#pragma once
// The host's one source of truth about agent sessions: it keeps the sources
// and what each last discovered, merges that with hook signals, held
// permissions, parking and parent links into one row per public session id,
// and publishes the differences as sequenced frames.
//
// An actor: all state but the unprompted set belongs to one strand, and every
// public operation hops onto it. Operations interleave only where they await
// (a source, the broker), as the loading bookkeeping expects.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "Attachments/FilePreviewReader.hpp"
#include "Discovery/DiscoveryCoverage.hpp"
#include "Models/LaunchedSessionModel.hpp"
#include "Models/PendingModelSwitch.hpp"
#include "Resume/ResumeClaim.hpp"
#include "KeepAwake/SessionFeed.hpp"
#include "Registry/DeltaLog.hpp"
#include "ParentLinks/ParentSessionStore.hpp"
#include "Parking/ParkingStore.hpp"
#include "Permissions/HeldPermission.hpp"
#include "Registry/HookSignal.hpp"
#include "Registry/PermissionOwner.hpp"
#include "Runtime/Services.hpp"
#include "Sources/SessionSource.hpp"
#include "Sources/SourceRegistry.hpp"
#include "Streams/StreamingReplyStore.hpp"
#include "Streams/TranscriptReads.hpp"
#include "Transcripts/TranscriptReading.hpp"
#include "nuvik/terminal/StreamingText.hpp"
#include "nuvik/transcript/TranscriptPage.hpp"
#include "nuvik/session/SessionCapabilities.hpp"
#include "nuvik/session/SessionSummary.hpp"
#include "nuvik/start/StartSettings.hpp"

namespace nuvik::host {

class FrameQueue;
// Records of neighbouring subsystems the registry keeps but never looks into.
struct SheetRecipient;      // who takes key-sheet input for a session
struct SheetOffer;          // a key sheet offered on a row
struct TerminalBroadcastRecipient;
class ScreenFollower;
class TranscriptImages;
class RezozeSource;
class LiveDraftSource;

using SessionRows = std::map<std::string, SessionSummary>;

class SessionRegistry : public SourceRegistry,
                        public SessionFeed,
                        public std::enable_shared_from_this<SessionRegistry> {
public:
    using Clock = std::function<Date()>;
    using Duration = std::chrono::steady_clock::duration;

    // The source id of rows made from hook signals alone.
    static constexpr std::string_view hookSourceID = "hook";
    // Rows of one discovery beyond this are dropped.
    static constexpr std::size_t maxRowsPerSource = 500;

    // Where a public session lives.
    struct Route {
        std::shared_ptr<SessionSource> source;
        std::string rawID;  // the source's own id, passed to every source call
        std::optional<std::string> codexHookThreadID;
        std::shared_ptr<const SheetRecipient> sheetRecipient;  // null: none
    };

    // Per-source load bookkeeping: a load's outcome is stored only when it
    // is the newest in the same registration generation.
    struct SourceLoadState {
        UUID epoch = UUID::random();
        std::uint64_t startedSeq = 0;
        std::uint64_t storedSeq = 0;
    };

    struct Options {
        std::shared_ptr<PermissionBroker> broker;  // none: nothing is ever held
        Duration refreshInterval = std::chrono::seconds(2);
        std::int64_t deltaCapacity = 1024;
        // None: the wall clock in milliseconds, kept above every number an
        // earlier run handed out when there is a state directory.
        std::optional<std::uint64_t> startSeq;
        std::optional<std::filesystem::path> parkingIn;
        std::optional<std::filesystem::path> stateDirectory;
        Clock now;  // empty: the system clock
    };

    // What hook matching reads of the registry during one merge.
    struct HookMatchState {
        const std::map<std::string, HookSignal>& signals;
        const std::map<std::string, std::string>& hookActivities;
        const std::map<std::string, Route>& routes;
        const std::vector<std::string>& sourceIDs;
        const SessionRows& merged;
        Date now;
    };
    struct HookMerge {
        std::map<std::string, std::string> matchedKeys;  // public id to hook key
        std::map<std::string, std::string> hookLines;    // public id to activity line
    };

    // The steps of loading and merging whose rules live elsewhere in the
    // host. A new registry has the host's own hook matching; the others are
    // not part of this build yet. They run on the registry's strand; an empty
    // step changes nothing.
    struct MergeSteps {
        // Public id to hook key of the rows waiting on a permission.
        std::function<std::map<std::string, std::string>(
            const SessionRows& rows, const std::map<std::string, std::string>& previous,
            const std::vector<HeldPermission>& held, const HookMatchState& state)>
            permissionWaits;
        std::function<HookMerge(SessionRows& rows, const std::vector<HeldPermission>& held,
                                const std::set<std::string>& unidentified, const HookMatchState& state)>
            mergeHooks;
        std::function<void(SessionRows& rows, const std::map<std::string, std::string>& matchedKeys,
                           std::map<std::string, std::string>& unverifiedScreen, const HookMatchState& state)>
            checkScreenEvidence;
        // Inbox activity lines, pending-approval line, pull-request badges.
        std::function<void(SessionRows& rows, const std::map<std::string, std::string>& hookLines)> decorateRows;
        // Loading: the repository attachment target of an absolute working
        // folder, opened and closed at once; none when it cannot be opened.
        std::function<std::optional<RepositoryAttachmentTarget>(const std::string& cwd)> attachmentTarget;
    };

    static std::shared_ptr<SessionRegistry> make(boost::asio::any_io_executor executor, Options options);
    SessionRegistry(boost::asio::any_io_executor executor, Options options);
    ~SessionRegistry() override;

    // Replaces the merge steps; call before start().
    void setMergeSteps(MergeSteps steps);
    // Inbox rows: the decorateRows step a new registry has. Settles each
    // row's activity line and sets its pull-request badge; strand-only.
    void decorateRows(SessionRows& rows, const std::map<std::string, std::string>& hookLines) const;
    const MergeSteps& mergeSteps() const { return steps_; }
    const std::optional<std::filesystem::path>& stateDirectory() const { return stateDirectory_; }
    const std::optional<std::filesystem::path>& parkingFile() const { return parking_.file(); }
    const std::optional<std::filesystem::path>& resumeClaimFile() const { return resumeClaimFile_; }

    // Lifecycle. Virtual so the runtime's tests can stand a recording double in.
    virtual boost::asio::awaitable<void> use(std::shared_ptr<PullRequestProvider> pullRequests);
    // Returns once every source was loaded once and the followers and the
    // periodic refresh run.
    virtual boost::asio::awaitable<void> start();
    // Ends the background work and every subscription; rows stay published.
    virtual boost::asio::awaitable<void> stop();

    // Replaces a registered source of the same id; follows it at once when started.
    boost::asio::awaitable<void> register_(std::shared_ptr<SessionSource> source);
    boost::asio::awaitable<std::vector<SessionSummary>> sessions();
    boost::asio::awaitable<std::optional<SessionSummary>> session(std::string id);
    boost::asio::awaitable<std::uint64_t> currentSeq();
    boost::asio::awaitable<void> refresh(std::string sourceID);
    boost::asio::awaitable<void> refreshAfterWrite(std::string sourceID);

    // Routes and the set of sources.
    boost::asio::awaitable<std::expected<Route, SourceError>> route(std::string sessionID,
                                                                    SessionCapabilities needs);
    boost::asio::awaitable<std::vector<std::string>> sourceIDs();
    // The registered sources, in registration order.
    boost::asio::awaitable<std::vector<std::shared_ptr<SessionSource>>> sources();
    // Session id to the pids at the roots of its process tree, for the
    // published sessions whose sources know them.
    boost::asio::awaitable<std::map<std::string, std::vector<std::int32_t>>> processRoots();
    boost::asio::awaitable<void> add(std::shared_ptr<SessionSource> source) override;
    boost::asio::awaitable<void> remove(std::string sourceID) override;

    // Loading. True when this load's outcome was stored as a successful discovery.
    boost::asio::awaitable<bool> load(std::shared_ptr<SessionSource> source);
    boost::asio::awaitable<void> refreshAll();
    boost::asio::awaitable<SessionRows> discoveredRowsWithHistory();
    boost::asio::awaitable<std::optional<DiscoveryCoverage::Inventory>> inventory(std::string sourceID);
    boost::asio::awaitable<std::optional<SourceLoadState>> loadState(std::string sourceID);
    boost::asio::awaitable<std::set<std::string>> missingResumeSources();

    // Hook signals and the merge.
    boost::asio::awaitable<void> record(HookSignal signal);
    boost::asio::awaitable<void> recompute();
    boost::asio::awaitable<std::optional<HookSignal>> signal(std::string hookKey);
    boost::asio::awaitable<std::optional<std::string>> hookActivity(std::string hookKey);
    boost::asio::awaitable<std::optional<std::string>> hookKey(std::string sessionID);
    boost::asio::awaitable<std::optional<UUID>> hookRevision(std::string hookKey);

    // Publishing.
    boost::asio::awaitable<SessionSubscription> connect(std::optional<std::uint64_t> lastSeq) override;
    boost::asio::awaitable<void> disconnect(UUID id) override;
    // Read outside the strand by code that writes bytes into sessions.
    bool isUnprompted(const std::string& sessionID) const;
    // Key sheets. The one refusal of a key sheet whose recipient or screen
    // changed; the input names the offer by the row's `keyboardRevision`.
    static const WireError sheetChanged;
    // Types one key or pasted text for the offer `revision` names, proving
    // the recipient and the screen again before every write.
    boost::asio::awaitable<SourceResult<void>> sheetInput(TerminalSheetInput input, std::string sessionID,
                                                          UUID revision);
    // Interactive terminal input: runs `write` holding the unprompted set's
    // lock, and only while the session is in the set (else the input check's
    // `unavailable` refusal), so a prompt published meanwhile never gets the bytes.
    SourceResult<void> writeUnprompted(const std::string& sessionID,
                                       const std::function<SourceResult<void>()>& write) const;

    // Client writes. Nothing reaches a session that waits on a permission or
    // lacks the capability; a write that reached its source returns after
    // that source was reloaded and merged.
    static inline const WireError unknownSubagent{WireErrorCode::unknownSession, "No such subagent in this session"};
    // Fails with unknownSession for a session that is not published, and with
    // a refusal when it waits on a permission. Merges first when the broker
    // holds a request the published row may not show yet.
    boost::asio::awaitable<SourceResult<void>> requireUnpromptedInput(std::string sessionID);
    // Types the text and submits it. `forReceipt`: a refused check fails as
    // the wire error the client is sent, marked as having sent nothing.
    boost::asio::awaitable<SourceResult<void>> send(std::string text, std::string sessionID, bool forReceipt);
    boost::asio::awaitable<SourceResult<void>> send(TerminalKey key, std::string sessionID);
    boost::asio::awaitable<PermissionOwner> permissionOwner(std::string sessionID, std::string permissionID);
    // Parks a session that has come to rest, with no end.
    boost::asio::awaitable<SourceResult<void>> archive(std::string sessionID);
    boost::asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> subagentTranscript(std::string sessionID,
                                                                                         std::string subagentID,
                                                                                         int limit);

    // Transcripts: the route's source parses, relative tool paths become
    // absolute under the session's folder. `reading` widens a file-backed read.
    boost::asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> transcript(std::string sessionID, int limit);
    boost::asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> transcript(std::string sessionID, int limit,
                                                                                 TranscriptReading reading);
    // One page of older entries before the entry `before` (the newest without it).
    boost::asio::awaitable<SourceResult<TranscriptPage>> transcriptPage(std::string sessionID,
                                                                        std::optional<std::string> before,
                                                                        std::string requestId);
    // Rows that can show their transcript can also page back through it.
    static void decorateTranscriptPages(SessionRows& rows);
    // Shares one read between the transcript streams of a session.
    const std::shared_ptr<TranscriptReads>& transcriptReads() const { return transcriptReads_; }
    // Transcript images: the images that transcript reads find, kept for the
    // host's life and read by clients as "image:" paths of a session.
    const std::shared_ptr<TranscriptImages>& transcriptImages() const { return transcriptImages_; }
    // A slice or thumbnail of one; an unknown session or image is notFound.
    boost::asio::awaitable<std::expected<FilePreviewReader::Chunk, WireError>> transcriptImage(FileReadRequest request,
                                                                                              std::string sessionID);

    // Streaming replies, fed by the hook events of the agent session.
    boost::asio::awaitable<void> recordStreaming(MessageDisplayBatch batch, std::string agentSessionID, Date at);
    boost::asio::awaitable<void> clearStreaming(std::string agentSessionID);
    boost::asio::awaitable<std::optional<StreamingText>> streamingText(std::string sessionID);
    // The registry's clock.
    Date currentDate() const;

    // Screens: one read, or a live follower when the source can push them
    // (null when it cannot now).
    boost::asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> screen(std::string sessionID);
    boost::asio::awaitable<std::expected<std::shared_ptr<ScreenFollower>, SourceError>> followScreen(
        std::string sessionID);

    // Parking, for the clients' park and unpark frames; both merge before
    // they return when they changed anything.
    boost::asio::awaitable<SourceResult<void>> park(std::string sessionID, std::optional<Date> until);
    boost::asio::awaitable<void> unpark(std::string sessionID);

    // Parent links of sessions started under another live session.
    boost::asio::awaitable<std::expected<void, WireError>> linkParent(std::string childId, std::string parentId);
    boost::asio::awaitable<std::optional<std::string>> parentSessionId(std::string childId);
    // Nothing for nothing; the id when it is valid and names a published session.
    boost::asio::awaitable<std::expected<std::optional<std::string>, WireError>> validateOptionalParent(
        std::optional<std::string> parentId);

    // Resume claims: a past conversation is resumed at most once at a time
    // and never while it runs. A claims file that cannot be read or written
    // fails as commandFailed; refusals are wire errors.
    boost::asio::awaitable<SourceResult<void>> checkResumeAvailability(ResumeConversation conversation);
    boost::asio::awaitable<SourceResult<UUID>> claimResume(ResumeConversation conversation);
    boost::asio::awaitable<SourceResult<void>> finishResumeStart(ResumeConversation conversation, UUID claimID,
                                                                 bool failed);
    boost::asio::awaitable<SourceResult<void>> cancelResumeClaim(UUID claimID);

    // Model state shown on the rows: switches typed but not yet confirmed,
    // settings the screen confirmed, Claude start models and launch models.
    boost::asio::awaitable<std::expected<void, WireError>> beginModelSwitch(std::string sessionID);
    boost::asio::awaitable<void> endModelSwitch(std::string sessionID);
    // The row read fresh from its source, with the published state and
    // pending permission laid over it.
    boost::asio::awaitable<SourceResult<SessionSummary>> modelSession(std::string sessionID);
    boost::asio::awaitable<void> markModelSent(std::string sessionID, ModelChange change,
                                               std::vector<SessionModel> baseline);
    boost::asio::awaitable<bool> confirmModelScreen(std::string sessionID, std::string vt);
    boost::asio::awaitable<bool> hasPendingModelSwitch(std::string sessionID);
    // None removes the conversation's record.
    boost::asio::awaitable<void> recordClaudeStartModel(std::optional<std::string> model, std::string conversation);
    boost::asio::awaitable<void> rememberLaunchModel(StartSettings settings, StartAgent agent, SessionSummary session);

    // Session-view input: the keeper's keyboard path, pastes, reviewed
    // queues, live drafts and broadcasts.
    // Where keyboard input of a keeper row goes: the pane's current shell.
    struct RezozeKeyboard {
        std::shared_ptr<RezozeSource> rezoze;
        std::string rawID;
        UUID shell;
    };
    // None for a row that is not the keeper's; fails for a keeper row that
    // cannot take keys, or whose shell is not `instance`.
    boost::asio::awaitable<SourceResult<std::optional<RezozeKeyboard>>> rezozeKeyboard(std::string sessionID,
                                                                                       std::optional<UUID> instance);
    // Keeper rows through their keyboard, every other row as send(key)/send(text)/paste.
    boost::asio::awaitable<SourceResult<void>> send(TerminalKey key, std::string sessionID,
                                                    std::optional<UUID> instance);
    boost::asio::awaitable<SourceResult<void>> send(std::string text, std::string sessionID,
                                                    std::optional<UUID> instance);
    boost::asio::awaitable<SourceResult<void>> paste(std::string text, std::string sessionID,
                                                     std::optional<UUID> instance);
    // Puts the text into the session's input line without submitting it.
    boost::asio::awaitable<SourceResult<void>> paste(std::string text, std::string sessionID);
    // Delivers the queued messages the user reviewed, only while the row
    // still offers exactly that review.
    boost::asio::awaitable<SourceResult<void>> deliver(QueueReview review, std::string sessionID,
                                                       std::optional<UUID> instance);
    struct LiveDraftTarget {
        std::shared_ptr<SessionSource> source;
        std::shared_ptr<LiveDraftSource> typist;  // the same object as `source`
        std::string rawID;
    };
    // The source that types the session's live drafts, after a fresh merge.
    boost::asio::awaitable<SourceResult<LiveDraftTarget>> liveDraftTarget(std::string sessionID, UUID instance);
    // Delivers one message while the row's broadcast offer is still `revision`.
    boost::asio::awaitable<SourceResult<void>> broadcast(std::string text, std::string sessionID, UUID revision);
    static WireError recipientChanged();

    // The strand every operation runs on.
    const boost::asio::strand<boost::asio::any_io_executor>& strand() const { return strand_; }

private:
    struct Task;
    // Runs `body` on the strand and resumes the caller with its result.
    template <class T, class F> boost::asio::awaitable<T> onStrand(F body);

    // Strand-only steps.
    void registerOnStrand(std::shared_ptr<SessionSource> source);
    void followChanges(std::shared_ptr<SessionSource> source);
    std::shared_ptr<SessionSource> firstSource(const std::string& id) const;
    std::vector<std::string> sourceIDsOnStrand() const;
    std::expected<Route, SourceError> routeOnStrand(const std::string& sessionID, SessionCapabilities needs) const;
    boost::asio::awaitable<bool> loadOnStrand(std::shared_ptr<SessionSource> source);
    boost::asio::awaitable<void> refreshOnStrand(std::string sourceID);
    boost::asio::awaitable<void> refreshAllOnStrand();
    boost::asio::awaitable<void> removeOnStrand(std::string sourceID);
    boost::asio::awaitable<void> recomputeOnStrand();
    void store(const std::vector<SessionSummary>& rows, const std::shared_ptr<SessionSource>& source,
               const std::map<std::string, std::string>& hookThreads,
               const std::map<std::string, std::shared_ptr<const TerminalBroadcastRecipient>>& recipients,
               const std::map<std::string, std::shared_ptr<const SheetRecipient>>& keyboards);
    SessionRows discoveredRowsOnStrand();
    void expireHookSignals(Date now, const std::set<std::string>& keeping);
    void publish(SessionRows rows);
    std::vector<SessionSummary> sortedSessions() const;
    void stopOnStrand();
    boost::asio::awaitable<SourceResult<void>> requireUnpromptedOnStrand(std::string sessionID);
    // Types text or a key through the route; a write the source took is
    // followed by a load of that source.
    boost::asio::awaitable<SourceResult<void>> deliverOnStrand(Route route, std::variant<std::string, TerminalKey> input);
    boost::asio::awaitable<SourceResult<void>> parkOnStrand(std::string sessionID, std::optional<Date> until);
    static boost::asio::awaitable<void> refreshLoop(std::weak_ptr<SessionRegistry> registry,
                                                    std::shared_ptr<Task> task, Duration interval);
    static boost::asio::awaitable<void> followLoop(std::weak_ptr<SessionRegistry> registry,
                                                   std::shared_ptr<Task> task,
                                                   ChangeStream stream, std::string sourceID);
    std::uint64_t initialSeq(const Options& options) const;
    // Resume claims, strand-only; none suspends.
    std::expected<void, SourceError> loadResumeClaims();
    SourceResult<void> checkResumeOnStrand(const ResumeConversation& conversation);
    std::expected<void, SourceError> saveResumeClaims(std::map<ResumeConversation, ResumeClaim> claims);
    void reconcileResumeClaims();
    // Model state, strand-only, on the rows about to be published.
    void decorateModels(SessionRows& rows);
    void applyClaudeStartModels(SessionRows& rows);
    void applyLaunchModels(SessionRows& rows);
    boost::asio::awaitable<bool> confirmModelScreenOnStrand(std::string sessionID, std::string vt);
    void reserveSequence();

    // Key sheets: recipients asked at each discovery, the offers made from
    // them at each merge, and the proof run before each sheet write.
    boost::asio::awaitable<std::map<std::string, std::shared_ptr<const SheetRecipient>>> sheetRecipients(
        std::shared_ptr<SessionSource> source, std::vector<SessionSummary> rows);
    void decorateSheetInput(SessionRows& rows);
    boost::asio::awaitable<SourceResult<void>> verifySheetInput(std::string sessionID, std::string rawID,
                                                                std::shared_ptr<SessionSource> source,
                                                                std::shared_ptr<const SheetOffer> offer,
                                                                bool readScreen);
    bool registeredSheetSource(const SessionSource* source) const;

    boost::asio::strand<boost::asio::any_io_executor> strand_;

    // Kept across merges by the screen-evidence check.
    std::map<std::string, std::string> unverifiedScreen_;
    std::vector<std::shared_ptr<SessionSource>> sources_;
    std::map<std::string, std::vector<SessionSummary>> discovered_;
    std::map<std::string, Route> transcriptRoutes_;
    std::map<std::string, Route> routes_;
    std::map<std::string, std::string> permissionWaitKeys_;
    std::map<std::string, UUID> hookRevisions_;
    std::map<std::string, HookSignal> signals_;
    std::map<std::string, std::string> hookActivities_;
    std::map<std::string, std::string> hookKeys_;
    std::shared_ptr<PullRequestProvider> pullRequestProvider_;
    SessionRows merged_;
    std::optional<std::filesystem::path> resumeClaimFile_;
    std::map<ResumeConversation, ResumeClaim> resumeClaims_;
    std::set<UUID> launchingResumes_;
    bool loadedResumeClaims_ = false;
    std::set<std::string> modelBusy_;
    std::map<std::string, PendingModelSwitch> modelPending_;
    std::map<std::string, SessionModel> modelConfirmed_;
    std::map<std::string, SessionModel> claudeStartModels_;
    std::map<std::string, LaunchedSessionModel> launchModels_;
    mutable std::mutex unpromptedMutex_;
    std::set<std::string> unpromptedSessions_;
    std::map<std::string, std::shared_ptr<const TerminalBroadcastRecipient>> terminalRecipients_;
    std::map<std::string, SourceLoadState> loads_;
    std::set<std::string> missingResumeSources_;
    std::map<std::string, DiscoveryCoverage::Inventory> inventories_;
    std::map<std::string, std::shared_ptr<const SheetOffer>> sheetOffers_;
    DeltaLog log_;
    std::map<UUID, std::shared_ptr<FrameQueue>> subscribers_;
    std::vector<std::shared_ptr<Task>> tasks_;
    std::map<std::string, std::shared_ptr<Task>> changeTasks_;
    bool started_ = false;
    std::shared_ptr<PermissionBroker> broker_;
    Duration refreshInterval_;
    Clock now_;
    std::optional<std::filesystem::path> stateDirectory_;
    ParkingStore parking_;
    ParentSessionStore parentLinks_;
    MergeSteps steps_;
    // The highest sequence number this run may hand out before it must
    // record a new reservation (only with a state directory).
    bool reservesSequence_ = false;
    std::optional<std::uint64_t> reservedSeq_;
    std::shared_ptr<TranscriptReads> transcriptReads_ = std::make_shared<TranscriptReads>();
    static std::shared_ptr<TranscriptImages> makeTranscriptImages();
    const std::shared_ptr<TranscriptImages> transcriptImages_ = makeTranscriptImages();
    StreamingReplyStore streamingReplies_;

    // Session-view input, strand-only.
    struct BroadcastOffer {
        struct Snapshot {
            const void* sourceID = nullptr;  // compared as an identity only
            UUID sourceRevision;
            std::shared_ptr<const TerminalBroadcastRecipient> terminal;
            std::optional<std::string> nativeID;
            std::optional<UUID> terminalInstance;
            std::string title;
            SessionState state;
            std::optional<std::string> cwd;
            std::optional<std::string> repo;
            Date updatedAt{};
            bool operator==(const Snapshot&) const = default;
        };
        Snapshot snapshot;
        UUID revision;
    };
    void decorateBroadcasts(SessionRows& rows);
    void decorateSendQueuedNow(SessionRows& rows);
    boost::asio::awaitable<SourceResult<void>> pasteOnStrand(std::string text, std::string sessionID);
    boost::asio::awaitable<SourceResult<std::optional<RezozeKeyboard>>> rezozeKeyboardOnStrand(
        std::string sessionID, std::optional<UUID> instance);
    // Types the bytes through the keeper's keyboard for keeper rows; other
    // rows take the fallback.
    using KeyboardFallback = std::function<boost::asio::awaitable<SourceResult<void>>()>;
    boost::asio::awaitable<SourceResult<void>> typeThroughKeeper(std::string sessionID, std::optional<UUID> instance,
                                                                 std::string bytes, bool submit,
                                                                 KeyboardFallback fallback);
    std::map<std::string, BroadcastOffer> broadcastOffers_;
    std::map<std::string, UUID> consumedBroadcasts_;
    std::set<std::string> sendingBroadcasts_;
};

}  // namespace nuvik::host
