#include <algorithm>

#include "Registry/SessionRegistry.hpp"
#include "Resume/RecentConversations.hpp"
#include "Resume/ResumeClaim.hpp"
#include "Start/StartService.hpp"
#include "Start/StartWorktrees.hpp"
#include "Start/TerminalStart.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

std::unexpected<SourceFailure> wireFailure(WireErrorCode code, std::string message) {
    return std::unexpected(SourceFailure(WireError(code, std::move(message))));
}

std::unexpected<SourceFailure> shellUnavailable() {
    return wireFailure(WireErrorCode::notSupported, "Managed shell start is unavailable.");
}

// The source's zmx rows extend the id returned at launch.
bool isZmx(const SessionSource& source) { return source.id() == "zmx"; }

}  // namespace

asio::awaitable<std::shared_ptr<SessionSource>> StartService::shellSource() {
    auto listing = options_.registry->sources();
    const auto sources = co_await std::move(listing);
    for (const auto& source : sources)
        if (dynamic_cast<ManagedShellStarting*>(source.get())) co_return source;
    co_return nullptr;
}

asio::awaitable<SourceResult<void>> StartService::startShell(const startintent::shell& shell,
                                                             const StartIntent& intent, const std::string& requestId,
                                                             const std::string& deviceId, StartSessionResult& result) {
    auto placing = place(shell.place);
    auto placed = co_await std::move(placing);
    if (!placed) co_return std::unexpected(std::move(placed.error()));
    // A managed shell starts only in a folder that exists already.
    if (shell.place.newBranch) co_return shellUnavailable();
    auto finding = shellSource();
    auto source = co_await std::move(finding);
    if (!source) co_return shellUnavailable();
    auto* starting = dynamic_cast<ManagedShellStarting*>(source.get());
    auto asking = starting->availableShell();
    const auto available = co_await std::move(asking);
    if (available != shell.shellName) co_return shellUnavailable();

    auto authorizing = authorize(intent, deviceId);
    auto authorized = co_await std::move(authorizing);
    if (!authorized) co_return authorized;

    auto launching = starting->startManagedShell(ManagedShellStart{shell.shellName, shell.place.path, deviceId, requestId});
    auto name = co_await std::move(launching);
    if (!name) co_return std::unexpected(std::move(name.error()));
    result.sessionId = source->id() + ":" + *name;
    result.cwd = shell.place.path;
    auto refreshing = options_.registry->refresh(source->id());
    co_await std::move(refreshing);
    co_return SourceResult<void>{};
}

asio::awaitable<SourceResult<void>> StartService::launchAgent(const startintent::agent& agent,
                                                              const StartIntent& intent, const std::string& deviceId,
                                                              StartSessionResult& result) {
    const auto& request = agent.request;
    auto& registry = options_.registry;

    auto validating = registry->validateOptionalParent(agent.parentSessionId);
    auto parent = co_await std::move(validating);
    if (!parent) co_return std::unexpected(SourceFailure(parent.error()));

    const auto identity = resumeConversation(request.agent, agent.conversationId);
    if (identity) {
        auto checking = registry->checkResumeAvailability(*identity);
        auto available = co_await std::move(checking);
        if (!available) co_return available;
    }

    auto placing = place(request.place);
    auto entry = co_await std::move(placing);
    if (!entry) co_return std::unexpected(std::move(entry.error()));

    auto preparing = prepare(request, agent.conversationId, agent.settings);
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    auto source = prepared->source;
    AgentLaunch launch = std::move(prepared->launch);

    auto authorizing = authorize(intent, deviceId);
    auto authorized = co_await std::move(authorizing);
    if (!authorized) co_return authorized;

    if (request.place.newBranch) {
        auto creating = source->createStartWorktree(*entry, *request.place.newBranch);
        auto folder = co_await std::move(creating);
        if (!folder) co_return std::unexpected(std::move(folder.error()));
        if (auto checked = StartWorktrees::checkDestination(*folder, *entry); !checked) co_return checked;
        result.cwd = *folder;
        launch.cwd = *folder;
    }

    auto starting = startPrepared(launch, source, request.targetId, identity, deviceId);
    auto started = co_await std::move(starting);
    if (!started) co_return std::unexpected(std::move(started.error()));
    std::string id = *started;
    if (!id.starts_with(source->id() + ":")) id = source->id() + ":" + id;
    result.sessionId = id;
    result.cwd = launch.cwd;

    auto refreshing = registry->refresh(source->id());
    co_await std::move(refreshing);
    auto looking = startedSession(id);
    const auto first = co_await std::move(looking);
    if (agent.settings && first) {
        auto remembering = registry->rememberLaunchModel(*agent.settings, request.agent, *first);
        co_await std::move(remembering);
    }
    std::optional<std::string> child = id;
    if (isZmx(*source)) {
        result.sessionId = first ? std::optional<std::string>(first->id) : std::nullopt;
        child = result.sessionId;
    }

    auto delivering = deliverBrief(launch.brief, id, source->id());
    auto delivered = co_await std::move(delivering);
    if (!delivered) co_return delivered;

    if (!first) {
        auto lookingAgain = startedSession(id);
        const auto second = co_await std::move(lookingAgain);
        if (second) {
            result.sessionId = second->id;
            child = second->id;
            if (agent.settings) {
                auto remembering = registry->rememberLaunchModel(*agent.settings, request.agent, *second);
                co_await std::move(remembering);
            }
        }
    }

    if (*parent && child) {
        auto linking = registry->linkParent(*child, **parent);
        auto linked = co_await std::move(linking);
        if (!linked) co_return std::unexpected(SourceFailure(linked.error()));
    }
    co_return SourceResult<void>{};
}

asio::awaitable<SourceResult<StartService::Prepared>> StartService::prepare(
    const StartSessionRequest& request, const std::optional<std::string>& conversationId,
    const std::optional<StartSettings>& settings) {
    if (settings && !settings->model && !settings->permission)
        co_return wireFailure(WireErrorCode::notSupported, "A configured start requires an available model or mode.");
    const auto options =
        settings ? modelCatalog_.options(request.agent, options_.fixtureMode) : std::vector<StartModelOption>{};
    auto made = AgentLaunch::make(request.place.path, request.agent, request.brief, conversationId,
                                  settings.value_or(StartSettings{}), options);
    if (!made) co_return std::unexpected(SourceFailure(made.error()));
    AgentLaunch launch = std::move(*made);

    auto listing = options_.registry->sources();
    const auto sources = co_await std::move(listing);
    const auto found = std::find_if(sources.begin(), sources.end(),
                                    [&](const auto& source) { return source->id() == request.sourceId; });
    if (found == sources.end())
        co_return wireFailure(WireErrorCode::notSupported, "That terminal is unavailable. Choose another terminal.");
    auto source = *found;

    if (!options_.fixtureMode) {
        // The agent runs directly, not through /usr/bin/env and a PATH lookup.
        auto executable = modelCatalog_.launchExecutable(request.agent, settings.has_value());
        if (!executable) co_return std::unexpected(SourceFailure(executable.error()));
        launch.executable = *executable;
        launch.arguments.erase(launch.arguments.begin());
    }

    auto asking = source->startTargets(launch.cwd);
    auto targets = co_await std::move(asking);
    if (!targets) co_return std::unexpected(std::move(targets.error()));
    if (auto offered = TerminalStart::requireTarget(request.targetId, *targets); !offered)
        co_return std::unexpected(std::move(offered.error()));

    auto checking = checkResume(conversationId, request);
    auto checked = co_await std::move(checking);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    co_return Prepared{std::move(source), std::move(launch)};
}

asio::awaitable<SourceResult<void>> StartService::checkResume(const std::optional<std::string>& conversationId,
                                                              const StartSessionRequest& request) {
    if (!conversationId) co_return SourceResult<void>{};
    const auto uuid = UUID::parse(*conversationId);
    if (request.place.newBranch || !uuid)
        co_return wireFailure(WireErrorCode::refused, "Choose an existing conversation in its original folder.");
    bool indexed = false;
    if (options_.indexedConversation) {
        try {
            auto asking = options_.indexedConversation(*uuid, request.agent, request.place.path);
            indexed = co_await std::move(asking);
        } catch (...) {
            indexed = false;
        }
    }
    if (indexed) co_return SourceResult<void>{};

    std::vector<RecentConversation> recent;
    if (options_.conversations) {
        auto reading = options_.conversations(request.place.path);
        recent = co_await std::move(reading);
    } else if (recent_) {
        auto reading = recent_->list(request.place.path);
        recent = co_await std::move(reading);
    }
    for (const auto& conversation : recent)
        if (conversation.agent == request.agent && UUID::parse(conversation.id) == uuid) co_return SourceResult<void>{};
    co_return wireFailure(WireErrorCode::refused, "Choose a recent conversation from this folder and agent.");
}

asio::awaitable<SourceResult<std::string>> StartService::startPrepared(AgentLaunch launch,
                                                                       std::shared_ptr<SessionSource> source,
                                                                       std::string target,
                                                                       std::optional<ResumeConversation> identity,
                                                                       std::string deviceId) {
    auto& registry = options_.registry;
    std::optional<UUID> claim;
    if (identity) {
        auto claiming = registry->claimResume(*identity);
        auto claimed = co_await std::move(claiming);
        if (!claimed) co_return std::unexpected(std::move(claimed.error()));
        claim = *claimed;
    }
    if (deviceId != localDevice) {
        auto asking = paired(deviceId);
        if (!co_await std::move(asking)) {
            if (claim) {
                auto finishing = registry->finishResumeStart(*identity, *claim, true);
                auto finished = co_await std::move(finishing);
                if (!finished) co_return std::unexpected(std::move(finished.error()));
            }
            co_return wireFailure(WireErrorCode::unauthorized, "This device was unpaired.");
        }
    }

    SourceResult<std::string> started;
    try {
        auto starting = source->start(std::move(launch), std::move(target));
        started = co_await std::move(starting);
    } catch (...) {
        started = std::unexpected(SourceFailure(clientError(std::current_exception())));
    }
    if (started) {
        if (claim) {
            auto finishing = registry->finishResumeStart(*identity, *claim, false);
            auto finished = co_await std::move(finishing);
            if (!finished) co_return std::unexpected(std::move(finished.error()));
        }
        co_return started;
    }
    if (!claim) co_return started;
    const bool rejected = TerminalStart::definitelyRejected(started.error());
    auto finishing = registry->finishResumeStart(*identity, *claim, rejected);
    auto finished = co_await std::move(finishing);
    if (!finished) co_return std::unexpected(std::move(finished.error()));
    if (rejected) co_return started;
    co_return wireFailure(WireErrorCode::refused,
                          "The terminal did not confirm the resume. Check the inbox before retrying.");
}

}  // namespace nuvik::host
