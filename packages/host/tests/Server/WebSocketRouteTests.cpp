// WebSocket routes served for real on 127.0.0.1, driven by a Beast client.
#include <atomic>
#include <optional>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "Server/HttpListener.hpp"
#include "Server/HttpTestClient.hpp"
#include "Server/WebSocketTestClient.hpp"
#include "Server/ServingHost.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using testing::EventLog;
using testing::ServingHost;
using testing::WebSocketClient;

struct EchoRoute {
    EventLog log;
    std::mutex mutex;
    std::optional<HttpRequest> upgraded;

    void add(HostServer& server, asio::any_io_executor pool) {
        WebSocketCheck check = [this](HttpRequest request) -> asio::awaitable<std::optional<HttpResponse>> {
            log.add("check");
            if (request.header("x-refuse")) co_return HttpResponse::error(401);
            co_return std::nullopt;
        };
        WebSocketRun run = [this, pool](HttpRequest request, std::shared_ptr<WebSocketInbound> inbound,
                                        std::shared_ptr<WebSocketOutbound> outbound) -> asio::awaitable<void> {
            {
                std::lock_guard lock(mutex);
                upgraded = request;
            }
            for (;;) {
                auto reading = inbound->next();
                auto message = co_await std::move(reading);
                if (!message) {
                    log.add("ended");
                    co_return;
                }
                log.add("got " + std::to_string(message->data.size()));
                if (message->data == "close please") {
                    auto closing = outbound->close(1008, "policy says bye");
                    co_await std::move(closing);
                    auto late = outbound->send({WebSocketMessage::Kind::text, "late"});
                    const bool sent = co_await std::move(late);
                    log.add(sent ? "late sent" : "late refused");
                } else if (message->data == "return") {
                    co_return;
                } else if (message->data == "throw") {
                    throw std::runtime_error("the run failed");
                } else if (message->data == "burst") {
                    // Many writers at once, from several threads.
                    auto finished = std::make_shared<std::atomic<int>>(0);
                    auto failures = std::make_shared<std::atomic<int>>(0);
                    for (int i = 0; i < burstSize; ++i) {
                        WebSocketMessage chunk{WebSocketMessage::Kind::binary,
                                               "m" + std::to_string(i) + ":" + std::string(40'000 + 997 * i, 'x')};
                        asio::co_spawn(
                            pool,
                            [outbound, chunk = std::move(chunk), finished, failures]() -> asio::awaitable<void> {
                                auto sending = outbound->send(chunk);
                                if (!co_await std::move(sending)) ++*failures;
                                ++*finished;
                            },
                            asio::detached);
                    }
                    auto executor = co_await asio::this_coro::executor;
                    asio::steady_timer pause(executor);
                    while (*finished < burstSize) {
                        pause.expires_after(5ms);
                        auto waiting = pause.async_wait(asio::use_awaitable);
                        co_await std::move(waiting);
                    }
                    log.add("burst failures " + std::to_string(failures->load()));
                } else {
                    auto echoing = outbound->send(*message);
                    co_await std::move(echoing);
                }
            }
        };
        server.router().addWebSocket("/test/echo", check, run);
        server.router().addWebSocket("/test/private", check, run, RouteOptions{.refusesBrowsers = true});
    }

    static constexpr int burstSize = 40;
};

struct EchoHost {
    EchoRoute route;
    ServingHost host{[this](HostServer& server) { route.add(server, host.executor()); }};
};

TEST(HostServerWebSocket, MessagesGoBothWaysThroughTheTwoHalves) {
    EchoHost echo;
    WebSocketClient client;
    ASSERT_FALSE(client.open(echo.host.port(), "/test/echo?device=1", {{"X-Extra", "yes"}}));

    ASSERT_FALSE(client.send("hello"));
    auto text = client.receive();
    ASSERT_FALSE(text.error) << text.error.message();
    EXPECT_TRUE(text.text);
    EXPECT_EQ(text.data, "hello");
    // The run has begun by the time it echoes.
    {
        std::lock_guard lock(echo.route.mutex);
        ASSERT_TRUE(echo.route.upgraded);
        EXPECT_EQ(echo.route.upgraded->path, "/test/echo");
        EXPECT_EQ(echo.route.upgraded->query, "device=1");
        EXPECT_EQ(echo.route.upgraded->peerAddress, "127.0.0.1");
        ASSERT_TRUE(echo.route.upgraded->header("x-extra"));
    }

    const std::string bytes("\x00\x01\xff\xfe binary", 11);
    ASSERT_FALSE(client.send(bytes, false));
    auto binary = client.receive();
    ASSERT_FALSE(binary.error);
    EXPECT_FALSE(binary.text);
    EXPECT_EQ(binary.data, bytes);

    // The largest message the host takes arrives whole.
    const std::string largest(HttpListener::maximumMessageBytes, 'L');
    ASSERT_FALSE(client.send(largest));
    auto back = client.receive();
    ASSERT_FALSE(back.error);
    EXPECT_EQ(back.data.size(), largest.size());

    ASSERT_FALSE(client.send("close please"));
    auto closed = client.receive();
    EXPECT_EQ(closed.error, websocket::error::closed);
    EXPECT_EQ(client.closeReason().code, 1008);
    const auto reason = client.closeReason().reason;
    EXPECT_EQ(std::string_view(reason.data(), reason.size()), "policy says bye");
    EXPECT_TRUE(testing::eventually([&] {
        auto events = echo.route.log.events();
        return !events.empty() && events.back() == "ended";
    }));
    auto events = echo.route.log.events();
    EXPECT_NE(std::find(events.begin(), events.end(), "late refused"), events.end());
}

TEST(HostServerWebSocket, AMessageOverTheLimitEndsTheInboundStream) {
    EchoHost echo;
    WebSocketClient client;
    ASSERT_FALSE(client.open(echo.host.port(), "/test/echo"));
    ASSERT_FALSE(client.send(std::string(HttpListener::maximumMessageBytes + 1, 'O')));
    auto ended = client.receive();
    EXPECT_EQ(ended.error, websocket::error::closed);
    EXPECT_EQ(client.closeReason().code, static_cast<std::uint16_t>(websocket::close_code::too_big));
    EXPECT_TRUE(testing::eventually([&] {
        auto events = echo.route.log.events();
        return !events.empty() && events.back() == "ended";
    }));
    // The oversized message never reached the route.
    for (const auto& event : echo.route.log.events()) EXPECT_FALSE(event.starts_with("got ")) << event;
}

TEST(HostServerWebSocket, ConcurrentSendsArriveWholeOneAfterAnother) {
    EchoHost echo;
    WebSocketClient client;
    ASSERT_FALSE(client.open(echo.host.port(), "/test/echo"));
    ASSERT_FALSE(client.send("burst"));
    std::set<int> seen;
    for (int i = 0; i < EchoRoute::burstSize; ++i) {
        auto message = client.receive();
        ASSERT_FALSE(message.error) << message.error.message();
        auto colon = message.data.find(':');
        ASSERT_NE(colon, std::string::npos);
        int index = std::stoi(message.data.substr(1, colon - 1));
        EXPECT_EQ(message.data, "m" + std::to_string(index) + ":" + std::string(40'000 + 997 * index, 'x'));
        seen.insert(index);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(EchoRoute::burstSize));
    EXPECT_TRUE(testing::eventually([&] {
        auto events = echo.route.log.events();
        return std::find(events.begin(), events.end(), "burst failures 0") != events.end();
    }));
}

TEST(HostServerWebSocket, ARunThatEndsOrFailsClosesTheSocketForIt) {
    struct Case {
        std::string last;
        std::uint16_t code;
    };
    for (const auto& c : {Case{"return", 1000}, Case{"throw", 1011}}) {
        EchoHost echo;
        WebSocketClient client;
        ASSERT_FALSE(client.open(echo.host.port(), "/test/echo"));
        ASSERT_FALSE(client.send(c.last));
        auto closed = client.receive();
        EXPECT_EQ(closed.error, websocket::error::closed) << c.last;
        EXPECT_EQ(client.closeReason().code, c.code) << c.last;
    }
}

TEST(HostServerWebSocket, RefusedUpgradesAnswerOverHttp) {
    EchoHost echo;
    struct Case {
        std::string target;
        testing::HeaderList headers;
        unsigned status;
        bool checked;
    };
    for (const auto& c : std::vector<Case>{{"/test/echo", {{"X-Refuse", "1"}}, 401, true},
                                           {"/test/nowhere", {}, 404, false},
                                           {"/test/private", {{"Origin", "https://page.example"}}, 403, false}}) {
        echo.route.log.clear();
        WebSocketClient client;
        auto error = client.open(echo.host.port(), c.target, c.headers);
        EXPECT_EQ(error, websocket::error::upgrade_declined) << c.target;
        EXPECT_EQ(client.response().result_int(), c.status) << c.target;
        auto events = echo.route.log.events();
        EXPECT_EQ(events, c.checked ? std::vector<std::string>{"check"} : std::vector<std::string>{}) << c.target;
    }
    // Without the Origin the same private route upgrades.
    WebSocketClient client;
    EXPECT_FALSE(client.open(echo.host.port(), "/test/private"));
    // A WebSocket route is not an HTTP route.
    auto plain = testing::exchange(testing::HttpTestConnection::loopback(echo.host.port()),
                                   testing::httpRequest("GET", "/test/echo"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 404);
}

}  // namespace
}  // namespace nuvik::host
