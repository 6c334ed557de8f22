#pragma once
// The host's two listeners over the HTTP library: HTTP/1.1 with WebSocket
// upgrades on 127.0.0.1, and plain HTTP/1.1 on the per-user hook socket.
// Routes see only the plain types of HttpExchange.hpp and WebSocketChannel.hpp.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Server/Router.hpp"

namespace nuvik::host {

class HttpListener {
public:
    static constexpr int backlog = 256;
    // WebSocket settings of the main listener.
    static constexpr std::size_t maximumMessageBytes = 262'144;
    static constexpr std::chrono::seconds pingInterval{30};
    static constexpr std::chrono::seconds closeTimeout{15};
    // A piece of a streamed body that the peer has not taken within this time
    // ends the reply: the reader stopped, and what waits for it only piles up.
    static constexpr std::chrono::seconds stalledPieceLimit{60};

    virtual ~HttpListener() = default;

    // Bound and listening on 127.0.0.1 at `port` (0: the system chooses) once
    // this returns; throws boost::system::system_error when binding fails.
    static std::shared_ptr<HttpListener> loopback(boost::asio::any_io_executor executor, int port,
                                                  std::shared_ptr<const Router> router);
    // Bound and listening on a Unix socket at `path`, replacing any file
    // there: the caller holds the path's reservation. Every connection runs
    // on one serial executor; requests carry the peer check of the socket.
    static std::shared_ptr<HttpListener> unixSocket(boost::asio::any_io_executor executor,
                                                    const std::filesystem::path& path,
                                                    std::shared_ptr<const Router> router);

    // The bound TCP port; 0 for a Unix socket.
    virtual int port() const = 0;
    // Accepts and serves connections until closed; throws when accepting
    // fails for good. Connections already open are served to their end.
    virtual boost::asio::awaitable<void> run() = 0;
    // Stops accepting; callable from any thread, at any time, repeatedly.
    virtual void close() = 0;
};

}  // namespace nuvik::host
