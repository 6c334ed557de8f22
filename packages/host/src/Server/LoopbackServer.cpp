#include "Server/LoopbackServer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace nuvik::host {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

asio::awaitable<void> answer(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    try {
        stream.expires_after(std::chrono::seconds(10));
        http::request_parser<http::empty_body> parser;
        parser.header_limit(16 * 1024);
        co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
        http::response<http::string_body> response{http::status::not_found, parser.get().version()};
        response.set(http::field::server, "nuvik-host");
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.keep_alive(false);
        response.body() = "Not Found\n";
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::use_awaitable);
    } catch (...) {
        // A client that goes away or sends garbage costs nothing more.
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace

LoopbackServer::LoopbackServer(asio::any_io_executor executor) : executor_(executor), sockets_(executor) {}

asio::awaitable<void> LoopbackServer::serve(int port, OnRunning onRunning) {
    // The acceptor lives on a strand: its close comes from another task.
    auto strand = asio::make_strand(executor_);
    auto acceptor = std::make_shared<tcp::acceptor>(strand);
    // Built before the co_await: a temporary living across the suspension
    // would be destroyed twice by this compiler.
    auto loop = asio::co_spawn(
        strand,
        [this, acceptor, port, onRunning]() -> asio::awaitable<void> {
            tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
            acceptor->open(endpoint.protocol());
            acceptor->set_option(tcp::acceptor::reuse_address(true));
            acceptor->bind(endpoint);
            acceptor->listen(asio::socket_base::max_listen_connections);
            listeners_.addClose([acceptor] {
                asio::post(acceptor->get_executor(), [acceptor] {
                    boost::system::error_code ignored;
                    acceptor->close(ignored);
                });
            });
            if (!acceptor->is_open()) co_return;
            const int bound = acceptor->local_endpoint().port();
            if (onRunning) {
                auto announced = onRunning(bound);
                co_await std::move(announced);
            }
            while (acceptor->is_open()) {
                auto [ec, socket] = co_await acceptor->async_accept(executor_, asio::as_tuple(asio::use_awaitable));
                if (ec) {
                    if (!acceptor->is_open() || ec == asio::error::operation_aborted) break;
                    continue;
                }
                auto connection = answer(std::move(socket));
                asio::co_spawn(executor_, std::move(connection), asio::detached);
            }
        },
        asio::use_awaitable);
    co_await std::move(loop);
}

}  // namespace nuvik::host
