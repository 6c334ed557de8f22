#pragma once
// Every open WebSocket of the server with the action that closes it, so a stop
// can close them all at once. Once closing, new sockets are closed at once.
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host {

class OpenSockets {
public:
    // Closes one socket with a close code and a reason; failures are its own.
    using Writer = std::function<boost::asio::awaitable<void>(int code, std::string reason)>;

    static constexpr int goingAway = 1001;
    static constexpr const char* stoppingReason = "host stopping";

    explicit OpenSockets(boost::asio::any_io_executor executor);

    boost::asio::awaitable<UUID> opened(Writer writer);
    boost::asio::awaitable<void> closed(UUID id);
    boost::asio::awaitable<void> closeAll(std::chrono::steady_clock::duration within);
    boost::asio::awaitable<std::size_t> count();

private:
    boost::asio::any_io_executor executor_;
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::map<UUID, std::function<boost::asio::awaitable<void>()>> closers_;
    bool closing_ = false;
};

}  // namespace nuvik::host
