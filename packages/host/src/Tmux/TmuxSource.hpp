#pragma once
// The session source for agents in tmux panes. It asks every tmux server of
// the user for its panes, finds the agent in each pane's process tree, makes a
// row per agent pane (and per shell pane when configured), and reads and
// types into those panes through tmux's command line. It runs no timer: the
// registry's discovery calls drive it.
//
// Its state is the records of the last pass, behind a lock never held across
// a suspension; operations interleave at every tmux run, as a discovery may
// run while a write waits for its Enter.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <sys/types.h>

#include "Agents/AgentAdapters.hpp"
#include "Agents/ChangeSignal.hpp"
#include "Platform/PlatformProcess.hpp"
#include "Process/AgentProcessMatch.hpp"
#include "Process/CommandRunner.hpp"
#include "Registry/RegistryDiscovery.hpp"
#include "Sources/SessionSource.hpp"
#include "Sources/TerminalAttachSource.hpp"
#include "TerminalScan/TerminalAgentScan.hpp"
#include "Broadcast/TerminalBroadcastRecipient.hpp"
#include "Tmux/TmuxPane.hpp"
#include "nuvik/model/SessionModel.hpp"

namespace nuvik::host {

class TmuxPaneLocks;
class WorktreeResolver;

class TmuxSource : public SessionSource,
                   public CoverageReportingSource,
                   public TerminalAttachSource,
                   public std::enable_shared_from_this<TmuxSource> {
public:
    static constexpr std::string_view sourceID = "tmux";
    static constexpr std::size_t maxSockets = 32;
    static constexpr std::chrono::seconds commandTimeout{5};
    static constexpr std::chrono::seconds rowCaptureTimeout{2};
    static constexpr std::size_t maxListingBytes = 1'048'576;
    static constexpr std::size_t maxScreenBytes = 196'608;
    static constexpr std::size_t maxCommandOutputBytes = 65'536;

    struct Configuration {
        using Sockets = std::function<std::vector<std::string>()>;

        std::string tmuxPath;
        // Asked anew on every call.
        Sockets sockets;
        // Panes without an agent become sessions too.
        bool includeShellSessions = true;
        // Between pasting a text and pressing Enter.
        std::chrono::nanoseconds enterDelay{std::chrono::milliseconds(150)};
        // How long an agent match is carried over while process snapshots are incomplete.
        double graceWindow = 15.0;
        // The clock of the grace window and of rows; empty: the system clock.
        std::function<Date()> now;
        // The agent proven to be in a pane's foreground, for broadcast evidence.
        std::function<std::optional<BroadcastProcess>(std::int32_t agentPid, std::int32_t panePid)> broadcastProcess =
            BroadcastProcess::foreground;

        Configuration(std::string tmuxPath, Sockets sockets, bool includeShellSessions,
                      std::chrono::nanoseconds enterDelay);
        // The listening sockets of the user's tmux socket folder, at most 32,
        // only when the folder and each socket belong to `uid` and the folder
        // is private (0700): -S skips tmux's own check of that folder.
        static std::vector<std::string> defaultSockets(const Environment& environment, uid_t uid);
    };

    struct Record {
        std::string socket;  // full path of the server's socket
        TmuxPane pane;
        AgentProcessMatch match;
        std::optional<AgentEnrichment> enrichment;
        // Since when the match is carried over from earlier passes.
        std::optional<Date> degradedSince;
        bool operator==(const Record&) const = default;
    };

    static constexpr std::size_t maxStartOutputBytes = 4096;

    // The model a launch named for a pane this source started, shown on the
    // pane's row until the agent's own files report one, for as long as the
    // same agent process and conversation stay in the pane.
    struct ConfiguredPane {
        std::string socket;
        std::int32_t pid = 0;  // the pane's first process
        std::string agent;
        SessionModel model;
        std::optional<std::int32_t> agentPID;
        std::optional<std::string> conversation;
        bool operator==(const ConfiguredPane&) const = default;
    };

    // `worktrees` may be null: a resolver is made on the executor of the
    // first discovery. `inspector` lists the processes.
    TmuxSource(Configuration configuration, std::shared_ptr<CommandRunner> runner, AgentAdapters adapters,
               std::shared_ptr<WorktreeResolver> worktrees = nullptr,
               ProcessInspector::Tools tools = ProcessInspector::Tools::system());
    ~TmuxSource() override;

    // "tmux", the socket name and the pane id: tmux:default:%3.
    static std::string sessionID(const std::string& socket, const std::string& paneId);

    const std::string& id() const override;
    boost::asio::awaitable<SourceResult<std::vector<StartTarget>>> startTargets(std::string path) override;
    // Opens a detached window running the agent on the target's server; the new pane's session id.
    boost::asio::awaitable<SourceResult<std::string>> start(AgentLaunch launch, std::string targetId) override;
    boost::asio::awaitable<SourceResult<std::vector<SessionSummary>>> discover() override;
    boost::asio::awaitable<SourceResult<RegistryDiscovery>> discoverWithCoverage(DiscoveryCoverage& coverage) override;
    std::optional<ChangeStream> changes() override;

    boost::asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> transcript(std::string sessionID,
                                                                                 int limit) override;
    boost::asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> transcript(std::string sessionID, int limit,
                                                                                 TranscriptReading reading) override;
    boost::asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> subagentTranscript(std::string sessionID,
                                                                                         std::string subagentID,
                                                                                         int limit) override;
    boost::asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> screen(std::string sessionID) override;
    boost::asio::awaitable<SourceResult<std::optional<std::string>>> inputScreen(std::string sessionID) override;
    boost::asio::awaitable<SourceResult<void>> send(std::string text, std::string sessionID) override;
    boost::asio::awaitable<SourceResult<void>> send(TerminalKey key, std::string sessionID) override;
    boost::asio::awaitable<SourceResult<void>> paste(std::string text, std::string sessionID) override;
    // The tmux source answers no permission request: screen-only prompts are approved on the Mac.
    boost::asio::awaitable<SourceResult<void>> answer(std::string permissionID, PermissionDecision decision,
                                                      std::string sessionID) override;
    boost::asio::awaitable<std::map<std::string, std::vector<std::int32_t>>> processRoots() override;

    // The record of a session id; an unknown "tmux:" id after one discovery.
    boost::asio::awaitable<SourceResult<Record>> record(std::string sessionID);
    // The records of the last pass.
    std::map<std::string, Record> records() const;
    // Broadcast evidence of a row of the last pass; neither types anything.
    // The screen shows no dialog and no working line.
    boost::asio::awaitable<bool> screenAllowsBroadcast(std::string sessionID);
    // The Claude Code or Codex process proven to be the pane's foreground job.
    boost::asio::awaitable<std::optional<TerminalBroadcastRecipient>> broadcastRecipient(std::string sessionID);
    std::map<std::string, ConfiguredPane> configuredPanes() const;
    // Shows the launch models of `tracking` on `rows` and forgets those
    // whose pane no longer runs the launched agent unreported.
    void applyConfiguredModels(std::vector<SessionSummary>& rows, const std::map<std::string, Record>& records,
                               const std::map<std::string, ConfiguredPane>& tracking);
    // tmux selecting the pane's window and pane, then attaching to its
    // session; none for a pane the last pass did not track.
    boost::asio::awaitable<std::optional<std::vector<std::string>>> attachCommand(std::string sessionID) override;

private:
    struct Pass;

    boost::asio::awaitable<RegistryDiscovery> runPass(DiscoveryCoverage* coverage);
    boost::asio::awaitable<SessionSummary> summary(Record record, std::string id, std::optional<std::string> cwd,
                                                   Date now, std::shared_ptr<WorktreeResolver> worktrees);
    boost::asio::awaitable<std::optional<std::string>> plainScreen(Record record);
    // Runs tmux against the record's server; a non-zero exit is commandFailed.
    boost::asio::awaitable<SourceResult<CommandResult>> tmux(const std::string& socket,
                                                             std::vector<std::string> arguments,
                                                             std::optional<std::string> stdin_, bool output);
    boost::asio::awaitable<SourceResult<bool>> pasteText(std::string text, Record record);
    boost::asio::awaitable<std::shared_ptr<WorktreeResolver>> resolver();
    Date now() const;

    const std::string id_ = std::string(sourceID);
    Configuration configuration_;
    std::shared_ptr<CommandRunner> runner_;
    TerminalAgentScan scanner_;
    ChangeSignal changeSignal_;
    std::shared_ptr<TmuxPaneLocks> paneLocks_;

    mutable std::mutex mutex_;
    std::shared_ptr<WorktreeResolver> worktrees_;
    std::map<std::string, Record> records_;
    // The last row of each session, whose time is kept while nothing else changes.
    std::map<std::string, SessionSummary> rows_;
    std::map<std::string, ConfiguredPane> configuredPanes_;
};

}  // namespace nuvik::host
