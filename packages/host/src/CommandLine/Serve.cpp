#include "CommandLine/Serve.hpp"

#include <algorithm>
#include <csignal>
#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/core/demangle.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "Attachments/AttachmentService.hpp"
#include "Attachments/AttachmentStore.hpp"
#include "Attachments/RepositoryAttachmentFolder.hpp"
#include "Audit/AuditLog.hpp"
#include "Changes/ChangesService.hpp"
#include "Handoff/SessionHandoffService.hpp"
#include "Connection/ConnectionServices.hpp"
#include "Connection/LiveClients.hpp"
#include "Connection/RateLimiter.hpp"
#include "Connection/WriteGate.hpp"
#include "Devices/DeviceStore.hpp"
#include "Git/GitHubLookups.hpp"
#include "Hooks/HookRoutes.hpp"
#include "CommandLine/NuvikCommandLine.hpp"
#include "Config/HostConfig.hpp"
#include "CrashReporting/HostCrashReporter.hpp"
#include "Config/HostPortRecord.hpp"
#include "Runtime/HostRuntime.hpp"
#include "Serve/Completion.hpp"
#include "Serve/RestartSignal.hpp"
#include "Serve/ServerListeners.hpp"
#include "Serve/ServeShutdown.hpp"
#include "InteractiveTerminal/TerminalChannel.hpp"
#include "InteractiveTerminal/TerminalOwners.hpp"
#include "Server/HostServer.hpp"
#include "KeepAwake/KeepAwakeController.hpp"
#include "HostStatus/HostStatusSource.hpp"
#include "Resources/SessionResourceSource.hpp"
#include "HostStatus/MachineTools.hpp"
#include "Process/CommandRunner.hpp"
#include "Settings/HostSettingsService.hpp"
#include "Settings/HostStatusWithSettings.hpp"
#include "Sources/SourceRegistration.hpp"
#include "LocalCommand/LocalCommandServices.hpp"
#include "Permissions/PermissionBroker.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Search/AgentSearchIndex.hpp"
#include "Sources/SourceDetector.hpp"
#include "Repos/PullRequestBadgeProvider.hpp"
#include "Repos/RepoCatalogReader.hpp"
#include "Repos/RepoCatalogSource.hpp"
#include "Start/StartService.hpp"
#include "Groups/InboxGroupStore.hpp"
#include "Today/TodayTracker.hpp"

namespace nuvik::host::NuvikCommandLine {
namespace asio = boost::asio;

namespace {

// The port to listen on: the option, else the configured port; 0 comes back
// on the previous run's port while that port is free.
void settlePort(HostConfig& config, const CommandCase::Serve& options) {
    int port = options.port.value_or(config.port);
    config.fallsBackToAnyPort = false;
    config.port = port;
    if (port != 0 || options.fixtures) return;
    auto record = HostPortRecord::read(config.dataDirectory);
    if (record && HostPortRecord::loopbackPortIsFree(record->port)) {
        config.port = record->port;
        config.fallsBackToAnyPort = true;
    }
}

// The io threads of the host; joined when the command ends.
class IoThreads {
public:
    explicit IoThreads(asio::io_context& io, int count) : io_(io), guard_(asio::make_work_guard(io)) {
        for (int i = 0; i < count; ++i) threads_.emplace_back([&io] { io.run(); });
    }
    ~IoThreads() {
        guard_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }

private:
    asio::io_context& io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace

bool runsUnderLaunchd(const Environment& environment) {
    auto it = environment.find("XPC_SERVICE_NAME");
    return it != environment.end() && it->second == launchdLabel;
}

std::function<void()> restartHandler(std::shared_ptr<RestartSignal> restart, bool fixtures,
                                     const Environment& environment) {
    if (!fixtures && !runsUnderLaunchd(environment)) return {};
    return [restart] { restart->fire(); };
}

void exitOnRestart(asio::any_io_executor executor, std::shared_ptr<RestartSignal> restart,
                   std::shared_ptr<HostRuntime> runtime, int code, std::function<void(int)> exit) {
    asio::co_spawn(
        executor,
        [restart, runtime, code, exit]() -> asio::awaitable<void> {
            auto fired = restart->wait();
            co_await std::move(fired);
            auto shuttingDown = runtime->shutdown();
            co_await std::move(shuttingDown);
            // As on a signal: no hook socket left behind, no audit line lost.
            if (runtime->services.server) runtime->services.server->listeners().stop();
            if (runtime->services.audit) runtime->services.audit->settle(std::chrono::milliseconds(500));
            exit(code);
        },
        asio::detached);
}

std::expected<void, std::string> serve(const CommandCase::Serve& options) {
    if (options.fixtures) return std::unexpected(std::string("fixture mode is not available in this build yet"));

    auto loaded = HostConfig::load(PlatformProcess::environment(), LocalHostNames::system());
    if (!loaded) return std::unexpected(loaded.error().message);
    HostConfig config = std::move(*loaded);
    settlePort(config, options);
    if (options.push) config.pushEnabled = true;
    const bool keeperOnly = (config.rezoze && config.rezoze->only) || config.isolatedZmx;
    if (config.pushEnabled && !keeperOnly)
        printError("push: push notifications are not available in this build yet; push stays off");

    asio::io_context io;
    HostRuntime::Services services;
    services.devices = std::make_shared<DeviceStore>(config.dataDirectory);
    auto server = std::make_shared<HostServer>(io.get_executor(), config, services.devices);
    services.server = server;
    services.audit = std::make_shared<AuditLog>(config.dataDirectory);
    auto hostStatus = HostStatusSource::make(io.get_executor(), config.hostName, std::chrono::seconds(60),
                                             std::make_shared<ContinuousClock>());
    services.hostStatus = hostStatus;
    // Devices see through the host status whether the machine is kept awake.
    auto keepAwake = KeepAwakeController::make(io.get_executor(), config.keepAwakeMode,
                                               PowerAssertionBackends::system(printError),
                                               KeepAwakeController::defaultReleaseDebounce,
                                               std::make_shared<ContinuousClock>(),
                                               [hostStatus](bool active) -> asio::awaitable<void> {
                                                   auto telling = hostStatus->setKeepAwakeActive(active);
                                                   co_await std::move(telling);
                                               });
    services.keepAwake = keepAwake;
    services.broker = PermissionBroker::make(
        io.get_executor(), std::chrono::duration_cast<PermissionBroker::Duration>(config.hookHoldTimeout),
        std::make_shared<ContinuousClock>());
    {
        SessionRegistry::Options registry;
        registry.broker = services.broker;
        registry.refreshInterval = std::chrono::seconds(2);
        registry.deltaCapacity = 1024;
        registry.stateDirectory = config.dataDirectory;
        services.registry = SessionRegistry::make(io.get_executor(), std::move(registry));
    }
    // Files clients send to sessions, purged by the runtime at start-up and hourly.
    auto attachments = AttachmentStore::make(io.get_executor(), config.dataDirectory, config.attachmentRetentionDays);
    services.attachments = attachments;
    {
        // Each row tells clients where its uploads may be saved in its repository.
        auto steps = services.registry->mergeSteps();
        steps.attachmentTarget = [](const std::string& cwd) -> std::optional<RepositoryAttachmentTarget> {
            auto opened = RepositoryAttachmentFolder::open(cwd);
            if (!opened) return std::nullopt;
            return opened->target;
        };
        services.registry->setMergeSteps(std::move(steps));
    }
    // Starts are client writes too: they share the write gate.
    auto writeClock = std::make_shared<ContinuousClock>();
    auto gate = WriteGate::make(io.get_executor(), RateLimiter(5, std::chrono::seconds(10)), writeClock);
    std::shared_ptr<StartService> starts;
    // The repository catalog: in keeper-only mode the one repository the
    // environment names (none without it), else the places agents worked in.
    {
        auto runner = std::make_shared<ProcessCommandRunner>();
        const auto environment = PlatformProcess::environment();
        if (keeperOnly) {
            auto only = environment.find("NUVIK_REZOZE_ONLY_REPOSITORY");
            if (only != environment.end() && !only->second.empty())
                services.repos = RepoCatalogSource::rezozeRepository(io.get_executor(), only->second, runner);
        } else {
            services.repos = RepoCatalogSource::local(io.get_executor(),
                                                      RepoCatalogReaderConfiguration::makeDefault(environment), runner);
        }
    }
    // The one index of past conversations; a change of the search switch
    // takes effect with the next start.
    auto agentSearch = AgentSearchIndex::make(config, keeperOnly, homeDirectory(PlatformProcess::environment()));
    {
        // Starts are placed in folders and worktrees of the repository catalog.
        StartService::Options start;
        start.registry = services.registry;
        if (services.repos) start.repos = services.repos->catalogReader();
        start.gate = gate;
        start.devices = services.devices;
        start.audit = services.audit;
        start.clock = writeClock;
        start.indexedConversation = [agentSearch](UUID conversation, StartAgent agent, std::string folder) {
            return agentSearch->holdsConversation(conversation, agent, std::move(folder));
        };
        starts = StartService::make(io.get_executor(), std::move(start));
    }
    // One switch for every GitHub lookup: the settings screen flips the one
    // the pull-request lookups read.
    auto githubLookups = std::make_shared<GitHubLookups>(config.githubLookups.value_or(false));
    // Session rows carry the pull request of their branch when gh is installed.
    if (auto gh = PullRequestBadgeProvider::findGh([](const std::string& path) {
            struct stat status {};
            return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
        }))
        services.pullRequests = PullRequestBadgeProvider::make(io.get_executor(), std::make_shared<ProcessCommandRunner>(),
                                                               githubLookups, *gh);
    // The restart of the settings screen exists only under the service manager.
    auto restartSignal = std::make_shared<RestartSignal>();
    std::shared_ptr<HostSettingsService> settings;
    {
        HostSettingsEnvironment::Restart restart;
        if (auto fire = restartHandler(restartSignal, options.fixtures, PlatformProcess::environment()))
            restart = [fire]() -> asio::awaitable<void> {
                fire();
                co_return;
            };
        auto environment = SourceRegistration::settingsEnvironment(config, options.fixtures, std::move(restart));
        if (!environment) {
            printError(fmt::format("settings: {} Settings cannot be changed from a phone.", message(environment.error())));
        } else {
            if (!options.fixtures) {
                auto tools = std::make_shared<MachineTools>(std::make_shared<ProcessCommandRunner>(),
                                                            MachineTools::finder(PlatformProcess::environment()));
                environment->machine = [tools](std::optional<bool> lookups) { return tools->detect(lookups); };
            }
            environment->githubLookups = githubLookups;
            HostSettingsService::Services reached;
            reached.registry = services.registry;
            reached.devices = services.devices;
            reached.hostStatus = hostStatus;
            reached.keepAwake = keepAwake;
            reached.attachments = attachments;
            settings = HostSettingsService::make(io.get_executor(), config, std::move(*environment), std::move(reached),
                                                 std::make_shared<ContinuousClock>(), std::nullopt,
                                                 LocalHostNames::system());
            services.hostStatus = std::make_shared<HostStatusWithSettings>(hostStatus, settings);
        }
    }
    {
        auto local = std::make_shared<LocalCommandServices>();
        if (services.repos)
            local->targets = [repos = services.repos, starts](std::string path)
                -> asio::awaitable<std::expected<LocalCommand::Targets, LocalCommand::Failure>> {
                auto reading = repos->latest();
                auto latest = co_await std::move(reading);
                const RepoEntry* entry = nullptr;
                if (latest)
                    for (const auto& repo : latest->catalog.repos) {
                        const bool worktree = repo.worktrees && std::any_of(repo.worktrees->begin(), repo.worktrees->end(),
                                                                            [&](const WorktreeEntry& w) { return w.path == path; });
                        if (repo.id == path || worktree) {
                            entry = &repo;
                            break;
                        }
                    }
                if (!entry)
                    co_return std::unexpected(LocalCommand::Failure{path + " is not a folder or worktree in this host's catalog."});
                auto asking = starts->options("local-cli-targets", entry->id, path);
                auto options = co_await std::move(asking);
                if (!options) co_return std::unexpected(LocalCommand::Failure{options.error().message});
                co_return LocalCommand::Targets{entry->id, std::move(options->targets)};
            };
        local->registry = services.registry;
        local->keepAwake = keepAwake;
        if (settings)
            local->setKeepAwake = [settings](KeepAwakeMode mode) -> asio::awaitable<std::optional<std::string>> {
                auto updating = settings->update(
                    {SettingChange{std::string(HostSettingKey::keepAwakeMode), SettingValue::string(std::string(rawValue(mode)))}});
                auto updated = co_await std::move(updating);
                if (updated) co_return std::nullopt;
                co_return HostSettingsService::diagnostic(updated.error());
            };
        local->start = [starts](LocalStart request) -> asio::awaitable<StartSessionResult> {
            StartIntent intent = startintent::agent{std::move(request.request), std::nullopt, std::nullopt,
                                                    std::move(request.parentSessionId)};
            auto starting = starts->start(std::move(intent), std::move(request.requestId),
                                          std::move(request.deviceId), true);
            co_return co_await std::move(starting);
        };
        server->addLocalCommandRoutes(std::move(local));
    }
    // The Today card: followed from the registry, backfilled from this
    // user's transcripts, kept in today.json.
    std::shared_ptr<TodayTracker> today;
    {
        TodayTracker::Options tracking;
        tracking.directory = config.dataDirectory;
        if (!options.fixtures) tracking.backfillFrom = homeDirectory(PlatformProcess::environment());
        today = TodayTracker::make(io.get_executor(), std::move(tracking));
        services.today = today;
    }
    {
        auto connection = std::make_shared<ConnectionServices>();
        connection->config = std::make_shared<const HostConfig>(config);
        connection->registry = services.registry;
        connection->broker = services.broker;
        connection->devices = services.devices;
        connection->audit = services.audit;
        connection->settings = settings;
        connection->hostStatus = hostStatus;
        connection->clock = writeClock;
        connection->gate = gate;
        connection->starts = starts;
        connection->sockets = server->sharedSockets();
        connection->liveClients = std::make_shared<LiveClients>();
        connection->agentSearch = agentSearch;
        connection->groups = InboxGroupStore::make(io.get_executor(), config.dataDirectory);
        connection->today = today;
        connection->repos = services.repos;
        {
            // Interactive terminal channel: one record of terminal windows and
            // input grants, shared by /v1/ws and /v1/terminal.
            connection->terminalOwners = std::make_shared<TerminalOwners>();
            auto terminal = std::make_shared<TerminalChannelServices>();
            terminal->registry = services.registry;
            terminal->devices = services.devices;
            terminal->audit = services.audit;
            terminal->owners = connection->terminalOwners;
            terminal->sockets = server->sharedSockets();
            addTerminalRoute(*server, std::move(terminal));
        }
        // Samples only while a client that asked for resources is connected.
        connection->resources = SessionResourceSource::make(
            io.get_executor(), std::chrono::seconds(5),
            [registry = services.registry]() { return registry->processRoots(); }, std::make_shared<ContinuousClock>());
        {
            // The changes path: git for every session's worktree, and gh, when
            // installed, for the pull request of its branch.
            auto runner = std::make_shared<ProcessCommandRunner>();
            std::shared_ptr<PullRequestDetailCache> pullRequests;
            if (auto gh = PullRequestDetailCache::findGh())
                pullRequests = std::make_shared<PullRequestDetailCache>(
                    io.get_executor(), runner,
                    githubLookups, *gh, 30.0);
            connection->changes = std::make_shared<const ChangesService>(
                runner, std::string(ChangesService::defaultGit), std::move(pullRequests));
            // Session handoff: sessions found through the registry, exports by
            // path and imports allowed where the repository catalog says.
            server->addHandoffRoutes(SessionHandoffService::makeDefault(services.registry, connection->changes,
                                                                        services.repos, services.audit, runner,
                                                                        std::nullopt, PlatformProcess::environment()));
        }
        connection->attachments = attachments;
        connection->attachmentService = std::make_shared<const AttachmentService>(
            attachments, connection->changes, homeDirectory(PlatformProcess::environment()).string());
        HookRoutes::Services hooks;
        hooks.registry = services.registry;
        hooks.broker = services.broker;
        hooks.devices = services.devices;
        hooks.liveClients = connection->liveClients;
        hooks.holdWhenUnreachable = config.holdHooksWhenUnreachable;
        // No push goes out from this build, so push reaches nobody.
        hooks.pushEnabled = false;
        hooks.clock = connection->clock;
        server->addHookRoutes(std::make_shared<HookRoutes>(std::move(hooks)));
        server->addClientRoutes(std::move(connection));
    }
    auto made = HostRuntime::make(config, std::move(services), io.get_executor());
    if (!made) return std::unexpected(made.error().message);
    auto runtime = std::make_shared<HostRuntime>(std::move(*made));

    IoThreads threads(io, 2);

    if (!options.fixtures) {
        // Before the sources: the start form asks which agents are installed.
        asio::co_spawn(io, starts->detectInstalledAgents(), asio::use_future).get();
        // The first pass registers the sources of the tools active now; the
        // registry loads them when it starts.
        std::shared_ptr<SourceRegistry> registry = runtime->services.registry;
        auto building = asio::co_spawn(
            io, SourceRegistration::detector(config, std::move(registry), io.get_executor(), printError,
                                             runtime->services.audit),
            asio::use_future);
        runtime->sourceDetector = building.get();
    }

    auto runEnded = std::make_shared<Completion>();
    const auto directory = config.dataDirectory;
    ServerFront::OnRunning onRunning = [directory](int port) -> asio::awaitable<void> {
        // A port record that cannot be written only costs the next start its port.
        (void)HostPortRecord::write(port, static_cast<std::int32_t>(::getpid()), directory);
        printError(fmt::format("nuvik-host 0.0.1 listening on http://127.0.0.1:{}", port));
        co_return;
    };
    auto runTask = asio::co_spawn(
        io, [runtime, onRunning, runEnded]() -> asio::awaitable<void> {
            try {
                auto running = runtime->run(onRunning);
                co_await std::move(running);
            } catch (...) {
                runEnded->complete();
                throw;
            }
            runEnded->complete();
        },
        asio::use_future);

    auto restart = restartSignal;
    exitOnRestart(io.get_executor(), restart, runtime, 0, ServeShutdown::processExit);

    auto shutdown = std::make_shared<ServeShutdown>(io.get_executor(), std::chrono::milliseconds(5000),
                                                    std::chrono::milliseconds(500), printError);
    auto audit = runtime->services.audit;
    auto sources = shutdown->trap(
        {SIGINT, SIGTERM},
        [audit] {
            if (audit) audit->settle(std::chrono::milliseconds(500));
        },
        [runtime, runEnded]() -> asio::awaitable<void> {
            auto stopping = runtime->stop();
            co_await std::move(stopping);
            AsyncAction runTaskEnds = [runEnded]() { return runEnded->wait(); };
            auto bounded = finishes(std::chrono::seconds(1), std::move(runTaskEnds));
            co_await std::move(bounded);
        });

    std::expected<void, std::string> result;
    std::string errorType;
    bool cancelled = false;
    try {
        runTask.get();
    } catch (const boost::system::system_error& e) {
        cancelled = e.code() == asio::error::operation_aborted;
        errorType = boost::core::demangle(typeid(e).name());
        result = std::unexpected(std::string(e.what()));
    } catch (const std::exception& e) {
        errorType = boost::core::demangle(typeid(e).name());
        result = std::unexpected(std::string(e.what()));
    } catch (...) {
        errorType = "unknown";
        result = std::unexpected(std::string("the host stopped with an unknown error"));
    }
    // A run that failed leaves no detector loop behind.
    if (runtime->sourceDetector) runtime->sourceDetector->stop();
    shutdown->awaitExitIfStopping();
    ServeShutdown::cancel(sources);
    if (!result && !cancelled) {
        // The report never replaces the failure itself.
        auto reporter = HostCrashReporter::configured(config, options.fixtures, PlatformProcess::environment(), false);
        reporter.captureError(errorType, result.error(), "serve", "fatal");
    }
    return result;
}

}  // namespace nuvik::host::NuvikCommandLine
