#include "Hooks/HookRoutes.hpp"
#include "Server/HostServer.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

void HostServer::addHookRoutes(std::shared_ptr<HookRoutes> hooks) {
    // One byte over the limit still reaches the handler, which answers an
    // oversized body with the empty reply rather than an error.
    RouteOptions options;
    options.bodyLimit = HookRoutes::maximumBodyBytes + 1;
    for (AgentKind agent : {AgentKind::claude, AgentKind::codex}) {
        const std::string prefix = "/hooks/" + std::string(rawValue(agent));
        hookRouter_->add(
            "POST", prefix + "/permission-request",
            [hooks, agent](HttpRequest request) { return hooks->permissionHook(std::move(request), agent); },
            options);
        hookRouter_->add(
            "POST", prefix + "/event",
            [hooks, agent](HttpRequest request) { return hooks->eventHook(std::move(request), agent); }, options);
    }
}

}  // namespace nuvik::host
