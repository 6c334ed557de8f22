#pragma once
// The hook socket's agent routes: events (POST /hooks/<agent>/event) update
// the session's state at once; permission requests (POST
// /hooks/<agent>/permission-request) are held until a client answers, and the
// answer goes back as the hook's reply. Every other outcome is an empty reply,
// so an agent is never blocked by the host.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Agents/AgentKind.hpp"
#include "Hooks/ClaudeHookEvent.hpp"
#include "KeepAwake/DurationClock.hpp"
#include "Server/HttpExchange.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host {

class DeviceStore;
class LiveClients;
class PermissionBroker;
class SessionRegistry;

class HookRoutes {
public:
    static constexpr std::size_t maximumBodyBytes = 2'097'152;
    static constexpr std::size_t maxZmxSessionCharacters = 256;
    // The hook command stops waiting after 125 s; a hold longer than this
    // would end with nobody left to receive its answer.
    static constexpr std::chrono::seconds longestHold{120};

    // Work of neighbouring features done for events, in the event's order.
    // Streaming goes to the registry when these are left empty.
    struct EventEffects {
        // A batch of reply text the agent is streaming.
        std::function<boost::asio::awaitable<void>(MessageDisplayBatch batch, std::string agentSessionID, Date at)>
            streamReply;
        // A session starts or ends: its streaming text is forgotten.
        std::function<boost::asio::awaitable<void>(std::string agentSessionID)> clearStreaming;
        // The model a main Claude session started with (possibly none).
        std::function<boost::asio::awaitable<void>(std::optional<std::string> model, std::string conversation)>
            recordClaudeStartModel;
    };

    struct Services {
        std::shared_ptr<SessionRegistry> registry;
        std::shared_ptr<PermissionBroker> broker;
        std::shared_ptr<DeviceStore> devices;  // none: no push targets
        std::shared_ptr<LiveClients> liveClients;
        // Holding forced even when nobody seems reachable.
        bool holdWhenUnreachable = false;
        bool pushEnabled = false;
        // The live settings' push switch, when the host has live settings;
        // it then replaces `pushEnabled`.
        std::function<bool()> livePushEnabled;
        std::function<Date()> now;  // empty: the system clock
        std::shared_ptr<DurationClock> clock;  // measures `longestHold`
        EventEffects effects;
    };

    explicit HookRoutes(Services services);

    // Status 200 with no body and no decision.
    static HttpResponse emptyReply();

    boost::asio::awaitable<HttpResponse> eventHook(HttpRequest request, AgentKind agent);
    boost::asio::awaitable<HttpResponse> permissionHook(HttpRequest request, AgentKind agent);
    // Somebody can answer a held request now: holding is forced, a client is
    // connected, or push is on with somewhere to push to.
    boost::asio::awaitable<bool> phoneCanAnswer();

private:
    Date now() const;
    static std::optional<std::string> zmxSession(const HttpRequest& request);

    Services services_;
};

}  // namespace nuvik::host
