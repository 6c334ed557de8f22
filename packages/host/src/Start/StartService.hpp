#pragma once
// The host's one entry for starting work for a client: an agent in a chosen
// terminal (maybe on a new worktree, maybe resuming a past conversation,
// followed by its first brief), or a managed shell. It also tells the start
// form what can be started at a place.
//
// A service on its own strand. A start runs at most once per device and
// request id: a repeat gets the first start's result. At most eight starts
// run at once.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "KeepAwake/DurationClock.hpp"
#include "Sources/AgentLaunch.hpp"
#include "Sources/ManagedShellStarting.hpp"
#include "Sources/SessionSource.hpp"
#include "Discovery/DiscoveryCoverage.hpp"
#include "Start/StartIntent.hpp"
#include "Start/StartModelCatalog.hpp"
#include "nuvik/repos/RepoCatalog.hpp"
#include "nuvik/start/StartOptions.hpp"
#include "nuvik/start/StartSessionResult.hpp"

namespace nuvik::host {

class SessionRegistry;
class WriteGate;
class DeviceStore;
class AuditLog;
class RecentConversations;

// How long the first brief waits for its new session to take input.
struct StartBriefWait {
    DurationClock::Duration timeout = std::chrono::seconds(30);
    DurationClock::Duration interval = std::chrono::milliseconds(500);
};

class StartService : public std::enable_shared_from_this<StartService> {
public:
    // The device id of the host's own callers.
    static constexpr std::string_view localDevice = "local-cli";
    static constexpr std::size_t maxRequestIdBytes = 128;
    static constexpr int maxActive = 8;
    static constexpr std::size_t maxRemembered = 512;
    static constexpr std::size_t maxTargets = 32;
    static constexpr std::size_t maxConversations = 30;

    // The latest reading of the repository catalog; none before the first.
    using RepoCatalogRead = std::function<boost::asio::awaitable<std::optional<RepoCatalog>>()>;
    // Whether the past-conversation index holds the conversation for that
    // agent and folder; a failure counts as no.
    using IndexedConversation =
        std::function<boost::asio::awaitable<bool>(UUID conversation, StartAgent agent, std::string folder)>;
    using Conversations = std::function<boost::asio::awaitable<std::vector<RecentConversation>>(std::string folder)>;

    struct Options {
        std::shared_ptr<SessionRegistry> registry;
        // Empty: nothing can be placed.
        RepoCatalogRead repos;
        std::shared_ptr<WriteGate> gate;
        std::shared_ptr<DeviceStore> devices;
        std::shared_ptr<AuditLog> audit;
        bool fixtureMode = false;
        // Empty: no conversation is indexed.
        IndexedConversation indexedConversation;
        // Empty: none in fixture mode, else the agents' folders under the
        // user's home, read on `blocking`.
        Conversations conversations;
        // Runs file reads of the default conversations lookup; empty: the
        // service's own executor.
        boost::asio::any_io_executor blocking;
        // Monotonic, for the brief's wait; none: the continuous clock.
        std::shared_ptr<DurationClock> clock;
        // The date of audit lines; empty: the system clock.
        std::function<Date()> now;
        StartBriefWait briefWait;
    };

    static std::shared_ptr<StartService> make(boost::asio::any_io_executor executor, Options options);
    StartService(boost::asio::any_io_executor executor, Options options);

    // Replaces the model catalog with a freshly detected one.
    boost::asio::awaitable<void> detectInstalledAgents(StartModelCatalog::Locate locate = {},
                                                       std::shared_ptr<CommandRunner> runner = {});
    // Replaces the catalog as it is (tests and fixture hosts).
    boost::asio::awaitable<void> useModelCatalog(StartModelCatalog catalog);

    boost::asio::awaitable<std::expected<StartOptions, WireError>> options(std::string requestId, std::string repoId,
                                                                           std::string path);
    // Never fails: a refused or failed start carries its error in the result.
    boost::asio::awaitable<StartSessionResult> start(StartIntent intent, std::string requestId, std::string deviceId,
                                                     bool local);
    boost::asio::awaitable<StartSessionResult> start(StartSessionRequest request, std::string requestId,
                                                     std::string deviceId, std::optional<std::string> conversationId,
                                                     std::optional<StartSettings> settings);

private:
    struct Task;

    // Steps of a start, on the strand.
    boost::asio::awaitable<StartSessionResult> begin(StartIntent intent, std::string requestId, std::string deviceId,
                                                     bool local);
    boost::asio::awaitable<StartSessionResult> execute(StartIntent intent, std::string requestId,
                                                       std::string deviceId);
    boost::asio::awaitable<std::optional<StartSessionResult>> admit(const StartIntent& intent,
                                                                    const std::string& requestId,
                                                                    const std::string& deviceId);
    boost::asio::awaitable<SourceResult<RepoEntry>> place(StartPlace place);
    boost::asio::awaitable<SourceResult<void>> authorize(const StartIntent& intent, const std::string& deviceId);
    boost::asio::awaitable<void> appendAudit(const StartIntent& intent, const std::string& deviceId,
                                             std::string sessionId, std::string result);
    boost::asio::awaitable<bool> paired(const std::string& deviceId);

    // Launching.
    boost::asio::awaitable<std::shared_ptr<SessionSource>> shellSource();
    boost::asio::awaitable<SourceResult<void>> startShell(const startintent::shell& shell, const StartIntent& intent,
                                                          const std::string& requestId, const std::string& deviceId,
                                                          StartSessionResult& result);
    boost::asio::awaitable<SourceResult<void>> launchAgent(const startintent::agent& agent, const StartIntent& intent,
                                                           const std::string& deviceId, StartSessionResult& result);
    struct Prepared {
        std::shared_ptr<SessionSource> source;
        AgentLaunch launch;
    };
    boost::asio::awaitable<SourceResult<Prepared>> prepare(const StartSessionRequest& request,
                                                           const std::optional<std::string>& conversationId,
                                                           const std::optional<StartSettings>& settings);
    boost::asio::awaitable<SourceResult<void>> checkResume(const std::optional<std::string>& conversationId,
                                                           const StartSessionRequest& request);
    boost::asio::awaitable<SourceResult<std::string>> startPrepared(AgentLaunch launch,
                                                                    std::shared_ptr<SessionSource> source,
                                                                    std::string target,
                                                                    std::optional<ResumeConversation> identity,
                                                                    std::string deviceId);

    // The first brief.
    boost::asio::awaitable<std::optional<SessionSummary>> startedSession(const std::string& sessionId);
    boost::asio::awaitable<SourceResult<void>> deliverBrief(std::string brief, std::string sessionId,
                                                            std::string sourceId);

    Date currentDate() const;
    std::string key(const std::string& deviceId, const std::string& requestId) const;

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    Options options_;
    std::shared_ptr<RecentConversations> recent_;
    // Strand-only.
    std::map<std::string, std::shared_ptr<Task>> requests_;
    std::deque<std::string> completed_;
    int active_ = 0;
    StartModelCatalog modelCatalog_;
};

}  // namespace nuvik::host
