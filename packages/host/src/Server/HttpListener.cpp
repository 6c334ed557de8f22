// The only translation unit that speaks HTTP and WebSocket through Beast.
#include "Server/HttpListener.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <optional>
#include <string>
#include <type_traits>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/system/system_error.hpp>

#include "Hooks/HookSocket.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;
using boost::system::error_code;

namespace {

using Strand = asio::strand<asio::any_io_executor>;
using HeadParser = http::request_parser<http::empty_body>;
using WebSocketStream = websocket::stream<beast::tcp_stream>;

// Bounds the reading of a body nobody wants before the connection closes, so
// the peer sees the reply instead of a reset.
constexpr std::size_t drainBytes = 4 * RouteOptions::defaultBodyLimit;
constexpr std::chrono::seconds drainTime{2};
// The longest close reason a close frame carries.
constexpr std::size_t maximumCloseReasonBytes = 123;

// What a connection tells each of its requests about the peer.
struct Peer {
    std::optional<std::string> address;
    std::function<bool()> trustedHookPeer;
};

tcp::socket& socketOf(beast::tcp_stream& stream) { return stream.socket(); }
local::socket& socketOf(local::socket& socket) { return socket; }

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

HttpRequest requestOf(const http::request_header<>& head, const Peer& peer) {
    HttpRequest request;
    request.method = std::string(head.method_string());
    std::string_view target = head.target();
    auto question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
    for (const auto& field : head) {
        auto [it, inserted] = request.headers.emplace(lowercased(field.name_string()), std::string(field.value()));
        if (!inserted) it->second += ", " + std::string(field.value());
    }
    request.peerAddress = peer.address;
    request.trustedHookPeer = peer.trustedHookPeer;
    return request;
}

http::response<http::string_body> responseOf(const HttpResponse& reply, unsigned version, bool keepAlive) {
    http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
    // Our own table: the library's phrases for 413 and 422 are the old ones.
    if (auto phrase = reasonPhrase(reply.status); !phrase.empty()) response.reason(phrase);
    if (!reply.contentType.empty()) response.set(http::field::content_type, reply.contentType);
    for (const auto& [name, value] : reply.headers) response.set(name, value);
    response.body() = reply.body;
    response.keep_alive(keepAlive);
    response.prepare_payload();
    return response;
}

// The reply by value: a coroutine must not hold a caller's temporary.
template <class Stream>
asio::awaitable<bool> write(Stream& stream, HttpResponse reply, unsigned version, bool keepAlive) {
    auto response = responseOf(reply, version, keepAlive);
    auto writing = http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    auto [error, written] = co_await std::move(writing);
    co_return !error;
}

// Ends the connection after a reply that left request bytes unread.
template <class Stream>
asio::awaitable<void> drainAndClose(Stream& stream) {
    auto& socket = socketOf(stream);
    error_code ignored;
    socket.shutdown(asio::socket_base::shutdown_send, ignored);
    // The timer shares the socket's strand; `done` keeps a late expiry off
    // a socket that is gone.
    auto done = std::make_shared<bool>(false);
    asio::steady_timer limit(socket.get_executor(), drainTime);
    limit.async_wait([&socket, done](error_code error) {
        error_code cancelled;
        if (!error && !*done) socket.cancel(cancelled);
    });
    std::array<char, 16'384> scratch{};
    std::size_t total = 0;
    while (total < drainBytes) {
        auto reading = socket.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
        auto [error, count] = co_await std::move(reading);
        if (error) break;
        total += count;
    }
    *done = true;
    limit.cancel();
    socket.close(ignored);
}

template <class Stream>
void closeQuietly(Stream& stream) {
    auto& socket = socketOf(stream);
    error_code ignored;
    socket.shutdown(asio::socket_base::shutdown_send, ignored);
    socket.close(ignored);
}

// The head and body of a streamed reply, on the connection's strand. The
// head goes with the first piece (an empty piece sends it alone). The
// connection outlives the route's stream, and close() keeps a writer the
// route kept from touching it afterwards.
template <class Stream>
class StreamedBody final : public BodyWriter {
public:
    StreamedBody(Stream& stream, http::response<http::empty_body> head)
        : stream_(stream), head_(std::move(head)), chunked_(head_.chunked()) {}

    asio::awaitable<bool> write(std::string piece) override {
        if (!usable_) co_return false;
        auto heading = sendHead();
        usable_ = co_await std::move(heading);
        // An empty chunk would read as the body's end.
        if (usable_ && !piece.empty()) {
            auto sending = send(std::move(piece), false);
            usable_ = co_await std::move(sending);
        }
        co_return usable_;
    }

    asio::awaitable<void> finish() {
        if (usable_) {
            auto heading = sendHead();
            usable_ = co_await std::move(heading);
        }
        if (usable_ && chunked_) {
            auto ending = send({}, true);
            co_await std::move(ending);
        }
        usable_ = false;
    }

    void close() { usable_ = false; }

private:
    asio::awaitable<bool> sendHead() {
        if (headSent_) co_return true;
        headSent_ = true;
        http::response_serializer<http::empty_body> serializer(head_);
        auto heading = http::async_write_header(stream_, serializer, asio::as_tuple(asio::use_awaitable));
        auto [error, count] = co_await std::move(heading);
        co_return !error;
    }

    asio::awaitable<bool> send(std::string piece, bool last) {
        auto& socket = socketOf(stream_);
        auto done = std::make_shared<bool>(false);
        asio::steady_timer limit(socket.get_executor(), HttpListener::stalledPieceLimit);
        limit.async_wait([&socket, done](error_code error) {
            error_code ignored;
            if (!error && !*done) socket.cancel(ignored);
        });
        error_code failure;
        if (last) {
            auto writing = asio::async_write(stream_, http::make_chunk_last(), asio::as_tuple(asio::use_awaitable));
            auto [error, count] = co_await std::move(writing);
            failure = error;
        } else if (chunked_) {
            auto writing =
                asio::async_write(stream_, http::make_chunk(asio::buffer(piece)), asio::as_tuple(asio::use_awaitable));
            auto [error, count] = co_await std::move(writing);
            failure = error;
        } else {
            auto writing = asio::async_write(stream_, asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
            auto [error, count] = co_await std::move(writing);
            failure = error;
        }
        *done = true;
        limit.cancel();
        co_return !failure;
    }

    Stream& stream_;
    http::response<http::empty_body> head_;
    bool chunked_;
    bool headSent_ = false;
    bool usable_ = true;
};

// A reply whose body the route writes while it is made; the connection ends
// with it, after the body's end or, when the route failed, without it.
template <class Stream>
asio::awaitable<void> writeStreamed(Stream& stream, HttpResponse reply, unsigned version) {
    http::response<http::empty_body> head{static_cast<http::status>(reply.status), version};
    if (auto phrase = reasonPhrase(reply.status); !phrase.empty()) head.reason(phrase);
    if (!reply.contentType.empty()) head.set(http::field::content_type, reply.contentType);
    for (const auto& [name, value] : reply.headers) head.set(name, value);
    head.keep_alive(false);
    // An HTTP/1.0 peer reads the body up to the close.
    if (version >= 11) head.chunked(true);
    auto body = std::make_shared<StreamedBody<Stream>>(stream, std::move(head));
    bool finished = false;
    try {
        auto streaming = reply.stream(body);
        co_await std::move(streaming);
        finished = true;
    } catch (...) {
    }
    if (finished) {
        auto ending = body->finish();
        co_await std::move(ending);
    }
    body->close();
    closeQuietly(stream);
}

bool isParseError(const error_code& error) {
    static const auto& category = http::make_error_code(http::error::bad_target).category();
    return error.category() == category && error != http::error::end_of_stream &&
           error != http::error::partial_message;
}

bool refusesOrigin(const RouteOptions& options, const HttpRequest& request) {
    return options.refusesBrowsers && request.header("origin") != nullptr;
}

// One WebSocket shared by its two halves. Every use of the stream runs on the
// connection's strand; a queue lets one write (or the close) go at a time.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    explicit WebSocketSession(beast::tcp_stream stream) : ws_(std::move(stream)) {}

    WebSocketStream& stream() { return ws_; }
    asio::any_io_executor executor() { return ws_.get_executor(); }

    asio::awaitable<std::optional<WebSocketMessage>> next() {
        if (readEnded_) co_return std::nullopt;
        beast::flat_buffer buffer;
        auto reading = ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        auto [error, count] = co_await std::move(reading);
        // Closed, failed or over the size limit: the stream has ended for good.
        if (error) {
            readEnded_ = true;
            co_return std::nullopt;
        }
        WebSocketMessage message;
        message.kind = ws_.got_text() ? WebSocketMessage::Kind::text : WebSocketMessage::Kind::binary;
        message.data = beast::buffers_to_string(buffer.data());
        co_return message;
    }

    asio::awaitable<bool> send(WebSocketMessage message) {
        auto acquiring = acquire();
        if (!co_await std::move(acquiring)) co_return false;
        bool sent = false;
        if (!closing_ && ws_.is_open()) {
            ws_.text(message.kind == WebSocketMessage::Kind::text);
            auto writing = ws_.async_write(asio::buffer(message.data), asio::as_tuple(asio::use_awaitable));
            auto [error, count] = co_await std::move(writing);
            sent = !error;
        }
        release();
        co_return sent;
    }

    asio::awaitable<void> close(std::uint16_t code, std::string reason) {
        auto acquiring = acquire();
        if (!co_await std::move(acquiring)) co_return;
        if (!closing_ && ws_.is_open()) {
            closing_ = true;
            const std::string cut = text::prefixBytes(reason, maximumCloseReasonBytes);
            websocket::close_reason why(static_cast<websocket::close_code>(code), cut);
            auto closing = ws_.async_close(why, asio::as_tuple(asio::use_awaitable));
            // A peer already gone is no failure of the close.
            co_await std::move(closing);
        }
        release();
    }

private:
    struct Waiter {
        explicit Waiter(asio::any_io_executor executor) : timer(executor, asio::steady_timer::time_point::max()) {}
        asio::steady_timer timer;
        bool granted = false;
    };

    // False when the caller was cancelled while waiting its turn.
    asio::awaitable<bool> acquire() {
        if (!writing_) {
            writing_ = true;
            co_return true;
        }
        auto waiter = std::make_shared<Waiter>(executor());
        waiting_.push_back(waiter);
        auto waiting = waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        co_await std::move(waiting);
        if (waiter->granted) co_return true;
        std::erase(waiting_, waiter);
        co_return false;
    }

    void release() {
        if (waiting_.empty()) {
            writing_ = false;
            return;
        }
        auto next = waiting_.front();
        waiting_.pop_front();
        next->granted = true;
        next->timer.cancel();
    }

    WebSocketStream ws_;
    bool readEnded_ = false;
    bool closing_ = false;
    bool writing_ = false;
    std::deque<std::shared_ptr<Waiter>> waiting_;
};

// The halves hop onto the connection's strand for every operation, whatever
// executor their caller runs on.
class SessionInbound final : public WebSocketInbound {
public:
    explicit SessionInbound(std::shared_ptr<WebSocketSession> session) : session_(std::move(session)) {}
    asio::awaitable<std::optional<WebSocketMessage>> next() override {
        auto session = session_;
        auto reading = asio::co_spawn(
            session->executor(), [session]() { return session->next(); }, asio::use_awaitable);
        co_return co_await std::move(reading);
    }

private:
    std::shared_ptr<WebSocketSession> session_;
};

class SessionOutbound final : public WebSocketOutbound {
public:
    explicit SessionOutbound(std::shared_ptr<WebSocketSession> session) : session_(std::move(session)) {}
    asio::awaitable<bool> send(WebSocketMessage message) override {
        auto session = session_;
        auto sending = asio::co_spawn(
            session->executor(),
            [session, message = std::move(message)]() mutable { return session->send(std::move(message)); },
            asio::use_awaitable);
        co_return co_await std::move(sending);
    }
    asio::awaitable<void> close(std::uint16_t code, std::string reason) override {
        auto session = session_;
        auto closing = asio::co_spawn(
            session->executor(),
            [session, code, reason = std::move(reason)]() mutable { return session->close(code, std::move(reason)); },
            asio::use_awaitable);
        co_await std::move(closing);
    }

private:
    std::shared_ptr<WebSocketSession> session_;
};

asio::awaitable<void> runWebSocket(beast::tcp_stream stream, http::request<http::empty_body> upgrade,
                                   HttpRequest request, WebSocketRun run) {
    auto session = std::make_shared<WebSocketSession>(std::move(stream));
    auto& ws = session->stream();
    // The WebSocket keeps its own time; the TCP stream's would cut it short.
    beast::get_lowest_layer(ws).expires_never();
    // Beast pings after half the idle time without traffic.
    ws.set_option(websocket::stream_base::timeout{HttpListener::closeTimeout, 2 * HttpListener::pingInterval, true});
    ws.read_message_max(HttpListener::maximumMessageBytes);
    auto accepting = ws.async_accept(upgrade, asio::as_tuple(asio::use_awaitable));
    auto [acceptError] = co_await std::move(accepting);
    if (acceptError) co_return;

    auto inbound = std::make_shared<SessionInbound>(session);
    auto outbound = std::make_shared<SessionOutbound>(session);
    std::uint16_t code = static_cast<std::uint16_t>(websocket::close_code::normal);
    try {
        auto running = run(std::move(request), inbound, outbound);
        co_await std::move(running);
    } catch (...) {
        code = static_cast<std::uint16_t>(websocket::close_code::internal_error);
    }
    // A run that did not close its socket ends it here; once closed, this does nothing.
    auto closing = outbound->close(code, "");
    co_await std::move(closing);
}

// Serves one connection's requests in order until it closes. Upgrades are
// taken only on the TCP listener, and move the stream away.
template <class Stream>
asio::awaitable<void> serveConnection(Stream& stream, std::shared_ptr<const Router> router, Peer peer) {
    constexpr bool takesUpgrades = std::is_same_v<Stream, beast::tcp_stream>;
    beast::flat_buffer buffer;
    for (;;) {
        HeadParser head;
        // Each route's own limit applies once its route is known.
        head.body_limit(boost::none);
        auto reading = http::async_read_header(stream, buffer, head, asio::as_tuple(asio::use_awaitable));
        auto [readError, headBytes] = co_await std::move(reading);
        if (readError) {
            if (isParseError(readError)) {
                auto refusing = write(stream, HttpResponse::error(400), 11, false);
                co_await std::move(refusing);
                auto ending = drainAndClose(stream);
                co_await std::move(ending);
            } else {
                closeQuietly(stream);
            }
            co_return;
        }
        const auto& message = head.get();
        const unsigned version = message.version();
        bool keepAlive = message.keep_alive();
        HttpRequest request = requestOf(message, peer);
        std::optional<HttpResponse> reply;

        if constexpr (takesUpgrades) {
            if (websocket::is_upgrade(message)) {
                auto route = router->webSocket(request.path);
                if (!route) {
                    reply = HttpResponse::error(404);
                } else if (refusesOrigin(route->options, request)) {
                    reply = HttpResponse::error(403);
                } else {
                    request.pathParameters = route->parameters;
                    bool failed = false;
                    try {
                        if (route->check) {
                            auto checking = route->check(request);
                            reply = co_await std::move(checking);
                        }
                    } catch (...) {
                        failed = true;
                    }
                    if (failed) reply = HttpResponse::error(500);
                    if (!reply) {
                        auto running = runWebSocket(std::move(stream), head.release(), std::move(request), route->run);
                        co_await std::move(running);
                        co_return;
                    }
                }
            }
        }

        bool bodyUnread = !head.is_done();
        if (!reply) {
            auto route = router->http(request.method, request.path);
            if (!route) {
                reply = HttpResponse::error(404);
            } else if (refusesOrigin(route->options, request)) {
                reply = HttpResponse::error(403);
            } else if (head.content_length().value_or(0) > route->options.bodyLimit) {
                reply = HttpResponse::error(route->options.oversizedStatus);
            } else {
                request.pathParameters = route->parameters;
                if (bodyUnread) {
                    if (version == 11 && beast::iequals(message[http::field::expect], "100-continue")) {
                        http::response<http::empty_body> goOn{http::status::continue_, 11};
                        auto continuing = http::async_write(stream, goOn, asio::as_tuple(asio::use_awaitable));
                        auto [continueError, continueBytes] = co_await std::move(continuing);
                        if (continueError) {
                            closeQuietly(stream);
                            co_return;
                        }
                    }
                    http::request_parser<http::string_body> whole(std::move(head));
                    whole.body_limit(route->options.bodyLimit);
                    auto collecting = http::async_read(stream, buffer, whole, asio::as_tuple(asio::use_awaitable));
                    auto [bodyError, bodyBytes] = co_await std::move(collecting);
                    if (bodyError == http::error::body_limit) {
                        reply = HttpResponse::error(route->options.oversizedStatus);
                    } else if (bodyError) {
                        if (isParseError(bodyError)) reply = HttpResponse::error(400);
                        else {
                            closeQuietly(stream);
                            co_return;
                        }
                    } else {
                        request.body = std::move(whole.get().body());
                        bodyUnread = false;
                    }
                }
                if (!reply) {
                    bool failed = false;
                    try {
                        auto handling = route->handler(std::move(request));
                        reply = co_await std::move(handling);
                    } catch (...) {
                        failed = true;
                    }
                    if (failed) reply = HttpResponse::error(500);
                }
            }
        }

        if (reply->stream) {
            auto streaming = writeStreamed(stream, std::move(*reply), version);
            co_await std::move(streaming);
            co_return;
        }
        if (bodyUnread) keepAlive = false;
        auto answering = write(stream, *reply, version, keepAlive);
        const bool written = co_await std::move(answering);
        if (!written) {
            closeQuietly(stream);
            co_return;
        }
        if (!keepAlive) {
            if (bodyUnread) {
                auto ending = drainAndClose(stream);
                co_await std::move(ending);
            } else {
                closeQuietly(stream);
            }
            co_return;
        }
    }
}

asio::awaitable<void> serveTcp(tcp::socket socket, std::shared_ptr<const Router> router, Peer peer) {
    beast::tcp_stream stream(std::move(socket));
    auto serving = serveConnection(stream, std::move(router), std::move(peer));
    co_await std::move(serving);
}

// Shared with the peer check, which asks about this very socket.
asio::awaitable<void> serveUnix(std::shared_ptr<local::socket> socket, std::shared_ptr<const Router> router,
                                Peer peer) {
    auto serving = serveConnection(*socket, std::move(router), std::move(peer));
    co_await std::move(serving);
}

bool isTransient(const error_code& error) {
    return error == asio::error::connection_aborted || error == asio::error::interrupted ||
           error == asio::error::would_block || error == asio::error::try_again ||
           error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
           error == asio::error::no_memory || error == boost::system::errc::too_many_files_open_in_system ||
           error == boost::system::errc::protocol_error;
}

// Accepts on a strand; close() posts onto it, so it is safe from any thread.
template <class Protocol>
class Listener : public HttpListener, public std::enable_shared_from_this<Listener<Protocol>> {
public:
    using Acceptor = typename Protocol::acceptor;
    using Socket = typename Protocol::socket;

    Listener(asio::any_io_executor executor, std::shared_ptr<const Router> router)
        : executor_(std::move(executor)), strand_(asio::make_strand(executor_)), acceptor_(strand_),
          router_(std::move(router)) {}

    Acceptor& acceptor() { return acceptor_; }
    void setPort(int port) { port_ = port; }
    int port() const override { return port_; }

    void close() override {
        asio::post(strand_, [self = this->shared_from_this()] {
            error_code ignored;
            self->acceptor_.close(ignored);
        });
    }

    asio::awaitable<void> run() override {
        auto self = this->shared_from_this();
        auto accepting = asio::co_spawn(
            strand_, [self]() { return self->acceptLoop(); }, asio::use_awaitable);
        co_await std::move(accepting);
    }

private:
    asio::awaitable<void> acceptLoop() {
        while (acceptor_.is_open()) {
            auto accepting = acceptor_.async_accept(connectionExecutor(), asio::as_tuple(asio::use_awaitable));
            auto [error, socket] = co_await std::move(accepting);
            if (error) {
                if (!acceptor_.is_open() || error == asio::error::operation_aborted) co_return;
                if (!isTransient(error)) throw boost::system::system_error(error, "accept");
                // Out of descriptors or the like: give the system a moment.
                asio::steady_timer pause(strand_, std::chrono::milliseconds(100));
                auto pausing = pause.async_wait(asio::as_tuple(asio::use_awaitable));
                co_await std::move(pausing);
                continue;
            }
            serve(std::move(socket));
        }
    }

    asio::any_io_executor connectionExecutor();
    void serve(Socket socket);

    asio::any_io_executor executor_;
    Strand strand_;
    Acceptor acceptor_;
    std::shared_ptr<const Router> router_;
    int port_ = 0;
};

// Every TCP connection has a strand of its own.
template <>
asio::any_io_executor Listener<tcp>::connectionExecutor() {
    return asio::make_strand(executor_);
}

template <>
void Listener<tcp>::serve(tcp::socket socket) {
    Peer peer;
    error_code error;
    auto remote = socket.remote_endpoint(error);
    if (!error) peer.address = remote.address().to_string();
    auto executor = socket.get_executor();
    auto serving = serveTcp(std::move(socket), router_, std::move(peer));
    asio::co_spawn(executor, std::move(serving), asio::detached);
}

// The hook socket's connections share one strand: its serial executor.
template <>
asio::any_io_executor Listener<local>::connectionExecutor() {
    return strand_;
}

template <>
void Listener<local>::serve(local::socket accepted) {
    auto socket = std::make_shared<local::socket>(std::move(accepted));
    Peer peer;
    // Asked only by routes that need it, and only while the connection lasts.
    peer.trustedHookPeer = [weak = std::weak_ptr<local::socket>(socket)] {
        auto held = weak.lock();
        return held && held->is_open() && HookSocket::trustedPeer(held->native_handle());
    };
    auto executor = socket->get_executor();
    auto serving = serveUnix(std::move(socket), router_, std::move(peer));
    asio::co_spawn(executor, std::move(serving), asio::detached);
}

}  // namespace

std::shared_ptr<HttpListener> HttpListener::loopback(asio::any_io_executor executor, int port,
                                                     std::shared_ptr<const Router> router) {
    auto listener = std::make_shared<Listener<tcp>>(std::move(executor), std::move(router));
    auto& acceptor = listener->acceptor();
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(backlog);
    listener->setPort(acceptor.local_endpoint().port());
    return listener;
}

std::shared_ptr<HttpListener> HttpListener::unixSocket(asio::any_io_executor executor,
                                                       const std::filesystem::path& path,
                                                       std::shared_ptr<const Router> router) {
    auto listener = std::make_shared<Listener<local>>(std::move(executor), std::move(router));
    auto& acceptor = listener->acceptor();
    // Whoever holds the reservation owns the path; a file left there is stale.
    ::unlink(path.c_str());
    local::endpoint endpoint(path.native());
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    ::chmod(path.c_str(), 0600);
    acceptor.listen(backlog);
    return listener;
}

}  // namespace nuvik::host
