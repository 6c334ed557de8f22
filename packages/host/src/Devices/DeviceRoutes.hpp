#pragma once
// GET /v1/device and POST /v1/pair of the main listener, as plain handlers.
// The server registers them with its own peer and bearer checks.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Devices/DeviceRecord.hpp"
#include "Server/HttpExchange.hpp"

namespace nuvik::host {
class DeviceStore;
}

namespace nuvik::host::DeviceRoutes {

inline constexpr std::size_t pairBodyLimit = 4096;

// The peer check: nothing to go on, or the refusal to send (403).
using PeerCheck = std::function<std::optional<HttpResponse>(const HttpRequest&)>;
// The bearer-token check: the paired device, or the refusal to send (401).
using DeviceCheck =
    std::function<boost::asio::awaitable<std::expected<DeviceRecord, HttpResponse>>(const HttpRequest&)>;
// The host's name as the user set it, read at the moment of pairing.
using HostName = std::function<std::string()>;

// Which device the host takes the bearer of the request for.
boost::asio::awaitable<HttpResponse> device(HttpRequest request, PeerCheck checkPeer, DeviceCheck authenticate);

// Turns a one-use pairing code into a paired device. The code is the only
// credential, so no device check; any "Origin" is refused, as only a web
// page sends one.
boost::asio::awaitable<HttpResponse> pair(HttpRequest request, std::shared_ptr<DeviceStore> store, PeerCheck checkPeer,
                                          HostName hostName);

}  // namespace nuvik::host::DeviceRoutes
