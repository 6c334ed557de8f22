#pragma once
// The session source of the keepers in the host's private keeper folder
// (Tevra sessions and managed shells). Every operation runs on the source's
// own serial queue, a thread of its own, so the one blocking wait (a shell
// just started) never holds up the host's shared threads.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Agents/ChangeSignal.hpp"
#include "Config/HostConfig.hpp"
#include "Registry/RegistryDiscovery.hpp"
#include "Rezoze/RezozeIdentity.hpp"
#include "Rezoze/RezozeInteractive.hpp"
#include "Rezoze/RezozeMonitor.hpp"
#include "Rezoze/RezozeRecovery.hpp"
#include "Sources/ManagedShellStarting.hpp"
#include "Sources/SessionSource.hpp"
#include "Sources/SourceProbe.hpp"
#include "Sources/TerminalSizeSource.hpp"
#include "Streams/ScreenFollowingSource.hpp"

namespace nuvik::host {

class RezozeQueue;

class RezozeSource final : public SessionSource,
                           public CoverageReportingSource,
                           public ScreenFollowingSource,
                           public TerminalSizeSource,
                           public ManagedShellStarting,
                           public std::enable_shared_from_this<RezozeSource> {
public:
    using Clock = std::chrono::steady_clock;
    // Builds the identity finder on the source's queue; may give none.
    using IdentityFactory = std::function<std::optional<RezozeIdentity>(boost::asio::any_io_executor)>;
    // Re-checks, right before each chunk is typed, that the session may take input.
    using InputCheck = std::function<boost::asio::awaitable<SourceResult<void>>()>;

    struct Options {
        std::string path;
        bool managedSend = false;
        bool managedSize = false;
        bool keyboard = false;
        std::optional<RezozeStart> start;
        // Resume offers need both the rules and an audit log.
        std::vector<RezozeResumeRule> resumeRules;
        std::shared_ptr<AuditLog> audit;
        // Where the agents' programs are; by default the host's PATH and usual folders.
        RezozeResumeRules::Locate locate;
        bool resumeAsRoot = false;  // for tests only; see RezozeRecovery
        IdentityFactory identity;
        int pollTimeoutMilliseconds = 250;
    };

    static constexpr std::size_t typingChunk = 8'192;
    static constexpr auto identityInterval = std::chrono::seconds(2);
    static constexpr auto startObservation = std::chrono::seconds(4);
    static constexpr auto recoveryInterval = std::chrono::seconds(2);
    static constexpr std::size_t maxSavedRows = 16;

    static std::shared_ptr<RezozeSource> make(Options options);
    // Active while the keeper folder opens as a private folder.
    static SourceProbe probe(Options options);
    ~RezozeSource() override;

    const std::string& id() const override { return id_; }
    boost::asio::awaitable<SourceResult<std::vector<SessionSummary>>> discover() override;
    boost::asio::awaitable<SourceResult<RegistryDiscovery>> discoverWithCoverage(DiscoveryCoverage& coverage) override;
    std::optional<ChangeStream> changes() override;
    boost::asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> transcript(std::string sessionID,
                                                                                 int limit) override;
    boost::asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> transcript(std::string sessionID, int limit,
                                                                                 TranscriptReading reading) override;
    boost::asio::awaitable<SourceResult<std::optional<TerminalHistory>>> terminalHistory(
        std::string sessionID, std::optional<TerminalHistoryCursor> before) override;
    boost::asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> screen(std::string sessionID) override;
    boost::asio::awaitable<SourceResult<void>> send(std::string text, std::string sessionID) override;
    boost::asio::awaitable<SourceResult<void>> send(TerminalKey key, std::string sessionID) override;
    boost::asio::awaitable<SourceResult<void>> answer(std::string permissionID, PermissionDecision decision,
                                                      std::string sessionID) override;
    std::optional<std::string> writeRefusal() const override { return writeRefusal_; }
    boost::asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> subagentTranscript(std::string sessionID,
                                                                                         std::string subagentID,
                                                                                         int limit) override;
    boost::asio::awaitable<std::map<std::string, std::vector<std::int32_t>>> processRoots() override;
    boost::asio::awaitable<std::shared_ptr<ScreenFollower>> followScreen(std::string sessionID) override;

    // Keyboard path: a keyboard grant for the pane whose row carries
    // `instance`, the text typed in chunks under `check`, Enter when `submit`.
    boost::asio::awaitable<SourceResult<void>> type(std::string text, bool submit, std::string sessionID, UUID instance,
                                                    InputCheck check = {});
    boost::asio::awaitable<SourceResult<std::shared_ptr<RezozeInteractive>>> attach(std::string sessionID,
                                                                                    UUID instance);
    // Waits (blocking the source's queue only) until the new session is listed.
    boost::asio::awaitable<SourceResult<void>> observeStartedShell(std::string name);

    const std::optional<RezozeStart>& shellStart() const { return start_; }

    // Size control: a grant on a keeper started for it.
    boost::asio::awaitable<SourceResult<std::shared_ptr<TerminalSizeGrant>>> takeSize(std::string sessionID) override;

    // Managed start.
    bool hasLaunchCapacity() const;
    boost::asio::awaitable<std::optional<std::string>> availableShell() override;
    boost::asio::awaitable<SourceResult<std::string>> startManagedShell(ManagedShellStart start) override;
    boost::asio::awaitable<SourceResult<std::string>> resumeSavedSession(ManagedShellResume resume) override;

    // Resume offers: dead sessions with a record, after any automatic resume.
    const std::optional<RezozeRecovery>& recovery() const { return recovery_; }
    boost::asio::awaitable<std::vector<SessionSummary>> scanRecovery();
    std::map<std::string, std::string> resumeOrigins(const std::vector<SessionSummary>& rows) const;
    static std::vector<SessionSummary> recoveredRows(std::vector<SessionSummary> live,
                                                     const std::vector<SessionSummary>& saved,
                                                     const std::map<std::string, std::string>& origins);

private:
    explicit RezozeSource(Options options);

    template <class T, class F> boost::asio::awaitable<T> onQueue(F body);

    // The bodies below run on the queue.
    boost::asio::awaitable<std::vector<SessionSummary>> discoverOnQueue(DiscoveryCoverage* coverage);
    boost::asio::awaitable<std::vector<SessionSummary>> pollCycle();
    boost::asio::awaitable<void> refreshIdentities();
    std::map<std::string, std::int32_t> keeperPids() const;
    boost::asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> screenOnQueue(std::string sessionID);
    boost::asio::awaitable<SourceResult<void>> sendOnQueue(std::string text, std::string sessionID);
    boost::asio::awaitable<SourceResult<std::shared_ptr<RezozeInteractive>>> attachOnQueue(std::string sessionID,
                                                                                           UUID instance);
    boost::asio::awaitable<SourceResult<std::optional<TerminalHistory>>> historyOnQueue(
        std::string sessionID, std::optional<TerminalHistoryCursor> before);
    boost::asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> transcriptOnQueue(std::string sessionID,
                                                                                        int limit,
                                                                                        TranscriptReading reading);
    static boost::asio::awaitable<void> follow(std::weak_ptr<RezozeSource> source, UUID token);
    // Live rows merged with the saved ones, the saved ones rescanned every 2 s.
    boost::asio::awaitable<std::vector<SessionSummary>> withSavedRows(std::vector<SessionSummary> live);
    // Blocks the queue until `name` is listed.
    SourceResult<void> observeOnQueue(const std::string& name);
    std::expected<std::string, WireError> launchResume(const RezozeResumeRecord& record, const std::string& name,
                                                       const std::string& device, const std::string& requestId,
                                                       bool automatic) const;

    std::string id_ = "rezoze";
    std::optional<std::string> writeRefusal_;
    std::shared_ptr<RezozeQueue> queue_;
    Options options_;
    std::optional<RezozeStart> start_;
    RezozeDirectory directory_;
    std::optional<RezozeRecovery> recovery_;
    // The rest belongs to the queue.
    RezozeMonitor monitor_;
    std::optional<std::vector<SessionSummary>> sessions_;
    std::optional<UUID> follower_;
    std::set<std::string> reading_;
    std::optional<RezozeIdentity> identity_;
    std::map<std::string, RezozeIdentity::Found> identities_;
    std::map<std::string, std::int32_t> scannedRezozes_;
    Clock::time_point nextIdentityScan_;
    Clock::time_point nextRecoveryScan_;
    std::map<std::string, std::string> origins_;
    std::vector<SessionSummary> savedRows_;
    ChangeSignal changed_;
};

}  // namespace nuvik::host
