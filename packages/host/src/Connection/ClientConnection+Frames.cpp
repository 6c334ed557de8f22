#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Config/HostConfig.hpp"
#include "Connection/ClientConnection.hpp"
#include "Devices/DeviceStore.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

std::string echoed(std::string_view requestId) {
    return text::prefixGraphemes(requestId, ClientConnection::echoedRequestCharacters);
}

}  // namespace

WireError ClientConnection::unknownWrite() {
    return WireError(WireErrorCode::notSupported,
                     "This host does not know that command. Update nuvik-host on the Mac.");
}

asio::awaitable<void> ClientConnection::handle(ClientFrame frame) {
    if (std::holds_alternative<clientframe::hello>(frame)) {
        outbox_->yield(serverframe::error{WireError(WireErrorCode::notSupported, "hello was already received")});
        co_return;
    }
    if (const auto* ping = std::get_if<clientframe::ping>(&frame)) {
        // Size grants, which a ping re-checks against the devices file, come
        // with terminal size control; this build holds none.
        outbox_->yield(serverframe::pong{ping->nonce});
        co_return;
    }
    // The other frames' handlers are not part of this build: a request is
    // told so, a frame without a request id is ignored.
    if (auto requestId = frame.requestId())
        outbox_->yield(serverframe::writeResult{
            echoed(*requestId),
            WireError(WireErrorCode::notSupported, "This host does not handle that request yet.")});
    co_return;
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
