#pragma once
// A Beast WebSocket client for tests against the real server on 127.0.0.1.
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "Server/HttpTestClient.hpp"

namespace nuvik::host::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A client whose every step gives up after 10 seconds.
class WebSocketClient {
    using tcp = asio::ip::tcp;

public:
    struct Message {
        beast::error_code error;
        std::string data;
        bool text = false;
    };

    beast::error_code open(int port, const std::string& target, const testing::HeaderList& headers = {}) {
        beast::error_code error;
        ws_.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)),
                                 error);
        if (error) return error;
        ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
            for (const auto& [name, value] : headers) request.set(name, value);
        }));
        return run([&](auto done) { ws_.async_handshake(response_, "127.0.0.1", target, done); });
    }
    const websocket::response_type& response() const { return response_; }

    beast::error_code send(const std::string& data, bool text = true) {
        ws_.text(text);
        return run([&](auto done) { ws_.async_write(asio::buffer(data), done); });
    }
    Message receive() {
        beast::flat_buffer buffer;
        Message message;
        message.error = run([&](auto done) { ws_.async_read(buffer, done); });
        message.data = beast::buffers_to_string(buffer.data());
        message.text = ws_.got_text();
        return message;
    }
    // The close frame the server sent, once a read ended with `closed`.
    websocket::close_reason closeReason() const { return ws_.reason(); }

private:
    template <class Start>
    beast::error_code run(Start start) {
        std::optional<beast::error_code> result;
        start([&result](beast::error_code error, std::size_t = 0) { result = error; });
        io_.restart();
        io_.run_for(std::chrono::seconds(10));
        if (!result) {
            beast::error_code ignored;
            ws_.next_layer().close(ignored);
            io_.restart();
            io_.run();
            return asio::error::timed_out;
        }
        return *result;
    }

    asio::io_context io_;
    websocket::stream<tcp::socket> ws_{io_};
    websocket::response_type response_;
};


}  // namespace nuvik::host::testing
