#include "Start/StartService.hpp"

#include <algorithm>
#include <filesystem>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Audit/AuditLog.hpp"
#include "Config/HostConfig.hpp"
#include "Connection/ClientConnection.hpp"
#include "Connection/WriteGate.hpp"
#include "Devices/DeviceStore.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Resume/RecentConversations.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

const char* const notInCatalog = "Choose a folder or worktree from this host's catalog.";

StartSessionResult refusedResult(std::string requestId, WireErrorCode code, std::string message) {
    StartSessionResult result;
    result.requestId = std::move(requestId);
    result.error = WireError(code, std::move(message));
    return result;
}

std::unexpected<SourceFailure> wireFailure(WireErrorCode code, std::string message) {
    return std::unexpected(SourceFailure(WireError(code, std::move(message))));
}

}  // namespace

// One start's task: its result once it has finished, and the calls that
// wait for it. Strand-only.
struct StartService::Task {
    std::optional<StartSessionResult> value;
    std::vector<std::move_only_function<void()>> waiters;

    void finish(StartSessionResult result) {
        value = std::move(result);
        auto waiting = std::move(waiters);
        waiters.clear();
        for (auto& wake : waiting) wake();
    }

    // Resumes on the awaiting coroutine's executor once the value is there.
    asio::awaitable<StartSessionResult> wait() {
        if (!value) {
            auto op = asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
                [this](auto handler) {
                    auto executor = asio::get_associated_executor(handler);
                    waiters.push_back([handler = std::move(handler), executor]() mutable {
                        asio::post(executor, std::move(handler));
                    });
                },
                asio::use_awaitable);
            co_await std::move(op);
        }
        co_return *value;
    }
};

std::shared_ptr<StartService> StartService::make(asio::any_io_executor executor, Options options) {
    return std::make_shared<StartService>(std::move(executor), std::move(options));
}

StartService::StartService(asio::any_io_executor executor, Options options)
    : strand_(asio::make_strand(executor)), options_(std::move(options)) {
    if (!options_.clock) options_.clock = std::make_shared<ContinuousClock>();
    if (!options_.blocking) options_.blocking = executor;
    if (!options_.conversations && !options_.fixtureMode) {
        const auto home = homeDirectory(PlatformProcess::environment());
        recent_ = RecentConversations::make(options_.blocking, home / ".claude", home / ".codex");
    }
}

Date StartService::currentDate() const {
    if (options_.now) return options_.now();
    return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
}

std::string StartService::key(const std::string& deviceId, const std::string& requestId) const {
    std::string joined = deviceId;
    joined.push_back('\0');
    joined += requestId;
    return joined;
}

asio::awaitable<void> StartService::detectInstalledAgents(StartModelCatalog::Locate locate,
                                                          std::shared_ptr<CommandRunner> runner) {
    StartModelCatalog catalog(std::move(locate), std::move(runner));
    auto detecting = catalog.detect();
    co_await std::move(detecting);
    auto replacing = useModelCatalog(std::move(catalog));
    co_await std::move(replacing);
}

asio::awaitable<void> StartService::useModelCatalog(StartModelCatalog catalog) {
    auto self = shared_from_this();
    auto op = asio::co_spawn(
        strand_,
        [self, catalog = std::move(catalog)]() mutable -> asio::awaitable<void> {
            self->modelCatalog_ = std::move(catalog);
            co_return;
        },
        asio::use_awaitable);
    co_await std::move(op);
}

asio::awaitable<bool> StartService::paired(const std::string& deviceId) {
    if (!options_.devices) co_return false;
    auto asking = ClientConnection::isPaired(options_.devices, deviceId);
    const bool found = co_await std::move(asking);
    co_return found;
}

asio::awaitable<void> StartService::appendAudit(const StartIntent& intent, const std::string& deviceId,
                                                std::string sessionId, std::string result) {
    if (!options_.audit) co_return;
    AuditEntry entry{currentDate(), deviceId, std::move(sessionId), intent.auditKind(), intent.byteCount(),
                     std::move(result), std::nullopt};
    auto appending = options_.audit->append(std::move(entry));
    (void)co_await std::move(appending);
}

asio::awaitable<StartSessionResult> StartService::start(StartIntent intent, std::string requestId,
                                                        std::string deviceId, bool local) {
    auto self = shared_from_this();
    auto op = asio::co_spawn(strand_, self->begin(std::move(intent), std::move(requestId), std::move(deviceId), local),
                             asio::use_awaitable);
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<StartSessionResult> StartService::start(StartSessionRequest request, std::string requestId,
                                                        std::string deviceId,
                                                        std::optional<std::string> conversationId,
                                                        std::optional<StartSettings> settings) {
    StartIntent intent = startintent::agent{std::move(request), std::move(conversationId), std::move(settings),
                                            std::nullopt};
    auto starting = start(std::move(intent), std::move(requestId), std::move(deviceId), false);
    auto result = co_await std::move(starting);
    co_return result;
}

asio::awaitable<StartSessionResult> StartService::begin(StartIntent intent, std::string requestId,
                                                        std::string deviceId, bool local) {
    if (requestId.empty() || requestId.size() > maxRequestIdBytes || requestId.find('\0') != std::string::npos)
        co_return refusedResult(text::prefixGraphemes(requestId, maxRequestIdBytes), WireErrorCode::refused,
                                "Invalid request id.");
    if (!local) {
        bool known = deviceId != localDevice;
        if (known) {
            auto asking = paired(deviceId);
            known = co_await std::move(asking);
        }
        if (!known) {
            auto auditing = appendAudit(intent, deviceId, "", "unauthorized");
            co_await std::move(auditing);
            co_return refusedResult(requestId, WireErrorCode::unauthorized, "This device was unpaired.");
        }
    }

    const std::string requestKey = key(deviceId, requestId);
    if (auto running = requests_.find(requestKey); running != requests_.end()) {
        auto task = running->second;
        auto waiting = task->wait();
        auto remembered = co_await std::move(waiting);
        co_return remembered;
    }
    if (active_ >= maxActive)
        co_return refusedResult(requestId, WireErrorCode::rateLimited, "Too many starts are in progress.");

    ++active_;
    auto task = std::make_shared<Task>();
    requests_[requestKey] = task;
    // The start runs to its end even when the caller goes away, so a repeat
    // still finds its result.
    auto self = shared_from_this();
    asio::co_spawn(
        strand_,
        [self, task, requestKey, intent, requestId, deviceId]() -> asio::awaitable<void> {
            auto executing = self->execute(intent, requestId, deviceId);
            auto result = co_await std::move(executing);
            --self->active_;
            if (self->completed_.size() >= maxRemembered) {
                self->requests_.erase(self->completed_.front());
                self->completed_.pop_front();
            }
            self->completed_.push_back(requestKey);
            task->finish(std::move(result));
        },
        asio::detached);
    auto waiting = task->wait();
    auto result = co_await std::move(waiting);
    co_return result;
}

asio::awaitable<StartSessionResult> StartService::execute(StartIntent intent, std::string requestId,
                                                          std::string deviceId) {
    auto admitting = admit(intent, requestId, deviceId);
    if (auto refused = co_await std::move(admitting)) co_return *refused;

    StartSessionResult result;
    result.requestId = requestId;
    SourceResult<void> outcome;
    try {
        if (const auto* shell = std::get_if<startintent::shell>(&intent)) {
            auto starting = startShell(*shell, intent, requestId, deviceId, result);
            outcome = co_await std::move(starting);
        } else {
            auto launching = launchAgent(std::get<startintent::agent>(intent), intent, deviceId, result);
            outcome = co_await std::move(launching);
        }
    } catch (...) {
        outcome = std::unexpected(SourceFailure(clientError(std::current_exception())));
    }
    if (!outcome) {
        WireError error = clientError(outcome.error());
        if (intent.place().newBranch && result.cwd) error.message += " The new worktree remains at " + *result.cwd + ".";
        result.error = std::move(error);
    }
    auto auditing = appendAudit(intent, deviceId, result.sessionId.value_or(""),
                                result.error ? std::string(rawValue(result.error->code)) : std::string("ok"));
    co_await std::move(auditing);
    if (options_.gate) {
        auto recording = options_.gate->record(deviceId, requestId, result.error);
        co_await std::move(recording);
    }
    co_return result;
}

asio::awaitable<std::optional<StartSessionResult>> StartService::admit(const StartIntent& intent,
                                                                       const std::string& requestId,
                                                                       const std::string& deviceId) {
    if (!options_.gate) co_return std::nullopt;
    auto asking = options_.gate->admit(deviceId, requestId, "start:" + intent.place().repoId);
    auto admission = co_await std::move(asking);
    if (std::holds_alternative<writeadmission::proceed>(admission)) co_return std::nullopt;
    if (std::holds_alternative<writeadmission::rateLimited>(admission)) {
        auto auditing = appendAudit(intent, deviceId, "", "rateLimited");
        co_await std::move(auditing);
        co_return refusedResult(requestId, WireErrorCode::rateLimited,
                                "At most 5 starts per 10 seconds per repository.");
    }
    const auto& duplicate = std::get<writeadmission::duplicate>(admission);
    StartSessionResult result;
    result.requestId = requestId;
    result.error = duplicate.result ? *duplicate.result
                                    : WireError(WireErrorCode::refused, "That request id was already used.");
    co_return result;
}

asio::awaitable<SourceResult<RepoEntry>> StartService::place(StartPlace place) {
    if (text::graphemeCount(place.repoId) > 1024 || text::graphemeCount(place.path) > 1024 ||
        !place.path.starts_with('/') || place.path.find('\0') != std::string::npos || !options_.repos)
        co_return wireFailure(WireErrorCode::refused, notInCatalog);
    auto reading = options_.repos();
    auto catalog = co_await std::move(reading);
    if (!catalog) co_return wireFailure(WireErrorCode::refused, notInCatalog);
    const auto entry = std::find_if(catalog->repos.begin(), catalog->repos.end(),
                                    [&](const RepoEntry& repo) { return repo.id == place.repoId; });
    if (entry == catalog->repos.end()) co_return wireFailure(WireErrorCode::refused, notInCatalog);
    bool listed = place.path == entry->id;
    if (!listed && entry->worktrees)
        listed = std::any_of(entry->worktrees->begin(), entry->worktrees->end(),
                             [&](const WorktreeEntry& worktree) { return worktree.path == place.path; });
    if (!listed) co_return wireFailure(WireErrorCode::refused, notInCatalog);
    if (place.newBranch && (entry->kind != RepoEntry::Kind::git || place.path != entry->id))
        co_return wireFailure(WireErrorCode::refused, notInCatalog);
    if (!options_.fixtureMode) {
        std::error_code error;
        if (!std::filesystem::is_directory(place.path, error))
            co_return wireFailure(WireErrorCode::refused, "That folder no longer exists.");
    }
    co_return *entry;
}

asio::awaitable<SourceResult<void>> StartService::authorize(const StartIntent& intent, const std::string& deviceId) {
    if (options_.audit) {
        AuditEntry entry{currentDate(), deviceId, "", intent.auditKind(), intent.byteCount(),
                         std::string(AuditEntry::requested), std::nullopt};
        auto appending = options_.audit->append(std::move(entry));
        auto appended = co_await std::move(appending);
        if (!appended) co_return std::unexpected(SourceFailure(SourceError::commandFailed("audit intent")));
    }
    if (deviceId == localDevice) co_return SourceResult<void>{};
    auto asking = paired(deviceId);
    if (!co_await std::move(asking)) co_return wireFailure(WireErrorCode::unauthorized, "This device was unpaired.");
    co_return SourceResult<void>{};
}

asio::awaitable<std::expected<StartOptions, WireError>> StartService::options(std::string requestId,
                                                                              std::string repoId, std::string path) {
    using Answer = std::expected<StartOptions, WireError>;
    auto self = shared_from_this();
    auto op = asio::co_spawn(
        strand_,
        [self, requestId, repoId, path]() -> asio::awaitable<Answer> {
            auto placing = self->place(StartPlace{repoId, path, std::nullopt});
            auto placed = co_await std::move(placing);
            if (!placed) co_return std::unexpected(clientError(placed.error()));

            std::vector<StartTarget> targets;
            auto listing = self->options_.registry->sources();
            const auto sources = co_await std::move(listing);
            for (const auto& source : sources) {
                if (targets.size() >= maxTargets) break;
                std::optional<std::vector<StartTarget>> offered;
                try {
                    auto asking = source->startTargets(path);
                    auto answer = co_await std::move(asking);
                    if (answer) offered = std::move(*answer);
                } catch (...) {
                }
                if (offered) targets.insert(targets.end(), offered->begin(), offered->end());
            }
            if (targets.size() > maxTargets) targets.resize(maxTargets);

            std::vector<RecentConversation> conversations;
            if (self->options_.conversations) {
                auto reading = self->options_.conversations(path);
                conversations = co_await std::move(reading);
            } else if (self->recent_) {
                auto reading = self->recent_->list(path);
                conversations = co_await std::move(reading);
            }
            if (conversations.size() > maxConversations) conversations.resize(maxConversations);

            const bool fixtures = self->options_.fixtureMode;
            const auto& catalog = self->modelCatalog_;
            std::map<std::string, std::vector<StartModelOption>> launchModels{
                {"claude", catalog.options(StartAgent::claude, fixtures)},
                {"codex", catalog.options(StartAgent::codex, fixtures)}};
            const bool openCode =
                fixtures ||
                catalog.verifiedInstallation(StartAgent::opencode, catalog.locate(StartAgent::opencode)).has_value();
            StartOptions options{requestId, repoId, path, std::move(targets), std::move(conversations),
                                 std::nullopt, openCode, std::move(launchModels), std::nullopt};

            auto finding = self->shellSource();
            if (auto source = co_await std::move(finding)) {
                auto* starting = dynamic_cast<ManagedShellStarting*>(source.get());
                auto asking = starting->availableShell();
                options.managedShell = co_await std::move(asking);
            }
            options.permissionModes = std::map<std::string, std::vector<StartPermission>>{
                {"claude", permissionChoices(StartAgent::claude)}, {"codex", permissionChoices(StartAgent::codex)}};
            co_return options;
        },
        asio::use_awaitable);
    auto answer = co_await std::move(op);
    co_return answer;
}

}  // namespace nuvik::host
