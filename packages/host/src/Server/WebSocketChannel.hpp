#pragma once
// The two halves of an accepted WebSocket as the session, terminal and tunnel
// runs use them, apart from the server library, so those runs can be tested
// over in-memory channels as well as real sockets.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace nuvik::host {

struct WebSocketMessage {
    enum class Kind { text, binary };
    Kind kind = Kind::text;
    std::string data;

    bool operator==(const WebSocketMessage&) const = default;
};

class WebSocketInbound {
public:
    virtual ~WebSocketInbound() = default;
    // The next whole message; none once the peer closed or the socket failed.
    // A message over the socket's size limit ends the stream.
    virtual boost::asio::awaitable<std::optional<WebSocketMessage>> next() = 0;
};

class WebSocketOutbound {
public:
    virtual ~WebSocketOutbound() = default;
    // False when the socket is closed or the write failed.
    virtual boost::asio::awaitable<bool> send(WebSocketMessage message) = 0;
    // Sends a close frame; a socket already gone is not an error.
    virtual boost::asio::awaitable<void> close(std::uint16_t code, std::string reason) = 0;
};

}  // namespace nuvik::host
