#include "Hooks/HookRoutes.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "Connection/LiveClients.hpp"
#include "Devices/DeviceStore.hpp"
#include "Hooks/ClaudePermissionHook.hpp"
#include "Permissions/PermissionBroker.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Server/HostServer.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

HookRoutes::HookRoutes(Services services) : services_(std::move(services)) {
    if (!services_.clock) services_.clock = std::make_shared<ContinuousClock>();
    // The registry keeps the streaming replies unless told otherwise.
    auto& effects = services_.effects;
    if (auto registry = services_.registry) {
        if (!effects.streamReply)
            effects.streamReply = [registry](MessageDisplayBatch batch, std::string session, Date at) {
                return registry->recordStreaming(std::move(batch), std::move(session), at);
            };
        if (!effects.clearStreaming)
            effects.clearStreaming = [registry](std::string session) {
                return registry->clearStreaming(std::move(session));
            };
        if (!effects.recordClaudeStartModel)
            effects.recordClaudeStartModel = [registry](std::optional<std::string> model, std::string conversation) {
                return registry->recordClaudeStartModel(std::move(model), std::move(conversation));
            };
    }
}

HttpResponse HookRoutes::emptyReply() {
    HttpResponse reply;
    reply.status = 200;
    reply.contentType.clear();
    return reply;
}

Date HookRoutes::now() const {
    if (services_.now) return services_.now();
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// Cut like the held record's, so no route stores an unbounded header.
std::optional<std::string> HookRoutes::zmxSession(const HttpRequest& request) {
    const std::string* value = request.header(std::string(HeaderNames::zmxSession));
    if (!value) return std::nullopt;
    return text::prefixGraphemes(*value, maxZmxSessionCharacters);
}

asio::awaitable<HttpResponse> HookRoutes::eventHook(HttpRequest request, AgentKind agent) {
    if (auto refused = HostServer::checkLocalHook(request)) co_return *refused;
    if (request.body.size() > maximumBodyBytes) co_return emptyReply();
    auto parsed = ClaudeHookEvent::parse(request.body);
    if (!parsed) co_return emptyReply();
    const ClaudeHookEvent event = std::move(*parsed);

    if (services_.broker) {
        auto clearing = services_.broker->clear(event.sessionID, event.clears(), agent);
        co_await std::move(clearing);
    }
    const auto& effects = services_.effects;
    if (const auto* display = std::get_if<hookevent::messageDisplay>(&event.kind)) {
        if (effects.streamReply) {
            auto streaming = effects.streamReply(display->batch, event.sessionID, now());
            co_await std::move(streaming);
        }
    } else if (std::holds_alternative<hookevent::sessionStart>(event.kind) ||
               std::holds_alternative<hookevent::sessionEnd>(event.kind)) {
        if (effects.clearStreaming) {
            auto forgetting = effects.clearStreaming(event.sessionID);
            co_await std::move(forgetting);
        }
        if (agent == AgentKind::claude && event.root && effects.recordClaudeStartModel) {
            auto recording = effects.recordClaudeStartModel(event.sessionStartModel, event.sessionID);
            co_await std::move(recording);
        }
    }

    auto state = event.state();
    if (!state || !services_.registry) co_return emptyReply();
    auto signal = HookSignal::make(event.sessionID, agent, zmxSession(request), event.cwd, *state, now(),
                                   event.atInputPrompt(), event.activity());
    auto recording = services_.registry->record(std::move(signal));
    co_await std::move(recording);
    co_return emptyReply();
}

asio::awaitable<bool> HookRoutes::phoneCanAnswer() {
    if (services_.holdWhenUnreachable) co_return true;
    if (services_.liveClients && services_.liveClients->count() > 0) co_return true;
    const bool push = services_.livePushEnabled ? services_.livePushEnabled() : services_.pushEnabled;
    if (!push || !services_.devices) co_return false;
    bool anyTarget = false;
    DeviceStore* store = services_.devices.get();
    auto looking = store->onQueue([store, &anyTarget] { anyTarget = !store->pushTargets(false).empty(); });
    co_await std::move(looking);
    co_return anyTarget;
}

asio::awaitable<HttpResponse> HookRoutes::permissionHook(HttpRequest request, AgentKind agent) {
    if (auto refused = HostServer::checkLocalHook(request)) co_return *refused;
    if (request.body.size() > maximumBodyBytes) co_return emptyReply();
    auto parsed = ClaudePermissionHook::parse(request.body);
    if (!parsed) co_return emptyReply();
    const std::string sessionID = parsed->sessionID;
    const std::optional<std::string> cwd = parsed->cwd;
    const auto zmx = zmxSession(request);

    auto registry = services_.registry;
    auto recordNeedsYou = [&](bool expired) {
        HookSignal signal = HookSignal::make(sessionID, agent, zmx, cwd,
                                             SessionState::needsYou(NeedsYouReason::permission), now(), false,
                                             HookActivity::keep());
        signal.expiredApproval = expired;
        return registry->record(std::move(signal));
    };

    auto asking = phoneCanAnswer();
    const bool answerable = co_await std::move(asking);
    if (!answerable || !services_.broker) {
        if (registry) {
            auto recording = recordNeedsYou(false);
            co_await std::move(recording);
        }
        co_return emptyReply();
    }

    auto broker = services_.broker;
    auto holding = broker->hold(ClaudePermissionHook::held(std::move(*parsed)), zmx, now(), agent, request.body);
    PermissionBroker::Outcome outcome = brokeroutcome::timedOut{};
    if (broker->timeout() > longestHold) {
        using namespace asio::experimental::awaitable_operators;
        auto clock = services_.clock;
        auto capping = clock->sleepUntil(clock->now() + longestHold);
        auto race = std::move(holding) || std::move(capping);
        auto ended = co_await std::move(race);
        // The cap ran out first: the hold was cancelled, the hook is about to give up.
        if (ended.index() == 0) outcome = std::get<0>(std::move(ended));
    } else {
        outcome = co_await std::move(holding);
    }

    if (auto body = outcome.responseBody()) {
        if (registry) {
            auto recording = registry->record(HookSignal::make(sessionID, agent, zmx, cwd, SessionState::working(),
                                                               now(), false, HookActivity::keep()));
            co_await std::move(recording);
        }
        HttpResponse reply = HttpResponse::json(std::move(*body));
        co_return reply;
    }
    if (std::holds_alternative<brokeroutcome::timedOut>(outcome) && registry) {
        auto recording = recordNeedsYou(true);
        co_await std::move(recording);
    }
    co_return emptyReply();
}

}  // namespace nuvik::host
