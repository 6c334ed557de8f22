#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Config/HostConfig.hpp"
#include "Connection/ClientConnection.hpp"
#include "Devices/DeviceStore.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

std::string ClientConnection::echoed(std::string_view requestId) {
    return text::prefixGraphemes(requestId, echoedRequestCharacters);
}

WireError ClientConnection::unknownWrite() {
    return WireError(WireErrorCode::notSupported,
                     "This host does not know that command. Update nuvik-host on the Mac.");
}

void ClientConnection::answerUndecodable(const WebSocketMessage& message) {
    std::optional<std::string> requestId;
    if (message.kind == WebSocketMessage::Kind::text) requestId = ClientFrame::requestIdInUndecodable(message.data);
    if (requestId) {
        outbox_->yield(serverframe::writeResult{echoed(*requestId), unknownWrite()});
        return;
    }
    outbox_->yield(serverframe::error{WireError(WireErrorCode::notSupported, "Malformed frame")});
}

asio::awaitable<std::optional<PushRoute>> ClientConnection::pushRoute() {
    const auto& config = *services_->config;
    if (!config.pushRelay) co_return std::nullopt;
    PushRoute route;
    route.mode = PushRouteMode::relay;
    route.relay = config.pushRelayOrigin;
    // Registered when this device holds a relay registration for exactly
    // this origin; an unreadable devices file counts as none.
    auto devices = services_->devices;
    auto registered = std::make_shared<bool>(false);
    auto reading = devices->onQueue([devices, registered, id = deviceId_, origin = config.pushRelayOrigin] {
        auto file = devices->read();
        if (!file) return;
        for (const auto& device : file->devices)
            if (device.id == id && device.pushRelay && device.pushRelay->relay == origin) *registered = true;
    });
    co_await std::move(reading);
    route.registered = *registered;
    co_return route;
}

}  // namespace nuvik::host
