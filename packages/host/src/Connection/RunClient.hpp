#pragma once
// One accepted /v1/ws socket's run on the host: counts the client, registers
// the socket for shutdown, gives it an outbox and runs its connection, while
// watching the outbox's end and that the device stays paired.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Connection/ConnectionServices.hpp"
#include "Server/WebSocketChannel.hpp"

namespace nuvik::host {

// Returns when the client's run is over; never fails. `inbound` and
// `outbound` must outlive it; nothing uses them once it returns. Cancelling
// the awaiting task ends the run as the end of any of its parts would.
boost::asio::awaitable<void> runClient(std::shared_ptr<const ConnectionServices> services, std::string deviceId,
                                       WebSocketInbound& inbound, WebSocketOutbound& outbound);

}  // namespace nuvik::host
