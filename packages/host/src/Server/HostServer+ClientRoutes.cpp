#include <memory>
#include <utility>

#include "Connection/ConnectionServices.hpp"
#include "Connection/RunClient.hpp"
#include "Devices/DeviceRoutes.hpp"
#include "Server/HostServer.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

std::shared_ptr<OpenSockets> HostServer::sharedSockets() { return std::shared_ptr<OpenSockets>(shared_from_this(), &sockets_); }

void HostServer::addClientRoutes(std::shared_ptr<const ConnectionServices> connection) {
    // Routes hold the server weakly: the server owns its routers.
    std::weak_ptr<HostServer> weak = weak_from_this();
    auto peerCheck = [weak](const HttpRequest& request) -> std::optional<HttpResponse> {
        auto self = weak.lock();
        if (!self) return HttpResponse::error(503);
        return self->checkClientPeer(request);
    };
    auto devices = devices_;
    auto deviceCheck = [devices](const HttpRequest& request) {
        return authenticateDevice(request, devices);
    };
    const std::string hostName = config_.hostName;

    router_->add("GET", "/v1/device", [peerCheck, deviceCheck](HttpRequest request) {
        return DeviceRoutes::device(std::move(request), peerCheck, deviceCheck);
    });
    RouteOptions pairing;
    pairing.refusesBrowsers = true;
    pairing.bodyLimit = 4096;
    router_->add(
        "POST", "/v1/pair",
        [devices, peerCheck, hostName](HttpRequest request) {
            return DeviceRoutes::pair(std::move(request), devices, peerCheck, [hostName] { return hostName; });
        },
        pairing);

    router_->addWebSocket(
        "/v1/ws",
        [peerCheck, devices](HttpRequest request) -> asio::awaitable<std::optional<HttpResponse>> {
            if (auto refused = peerCheck(request)) co_return refused;
            auto checking = authenticateDevice(request, devices);
            auto device = co_await std::move(checking);
            if (!device) co_return device.error();
            co_return std::nullopt;
        },
        [devices, connection](HttpRequest request, std::shared_ptr<WebSocketInbound> inbound,
                              std::shared_ptr<WebSocketOutbound> outbound) -> asio::awaitable<void> {
            // Asked again: the device may have been revoked since the upgrade.
            auto checking = authenticateDevice(request, devices);
            auto device = co_await std::move(checking);
            if (!device) co_return;
            auto running = runClient(connection, device->id, *inbound, *outbound);
            co_await std::move(running);
        });
}

}  // namespace nuvik::host
