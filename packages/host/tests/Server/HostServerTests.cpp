// The server front served for real: HTTP over 127.0.0.1 and over the hook
// socket, with a plain socket client reading the exact bytes.
#include <atomic>
#include <filesystem>
#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "Devices/DeviceStore.hpp"
#include "Runtime/HostRuntime.hpp"
#include "Server/HttpTestClient.hpp"
#include "Server/ServingHost.hpp"
#include "support/BusyPort.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::exchange;
using testing::HttpReply;
using testing::HttpTestConnection;
using testing::httpRequest;
using testing::IoPool;
using testing::ServingHost;

const std::string healthBytes = R"({"status":"ok","version":"0.0.1","protocolVersion":1})";

std::optional<HttpReply> get(int port, const std::string& target, const testing::HeaderList& headers = {}) {
    return exchange(HttpTestConnection::loopback(port), httpRequest("GET", target, headers));
}

std::optional<HttpReply> post(int port, const std::string& target, const std::string& body,
                              const testing::HeaderList& headers = {}) {
    return exchange(HttpTestConnection::loopback(port), httpRequest("POST", target, headers, body));
}

bool isSocket(const std::string& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

using testing::BusyPort;

TEST(HostServerHttp, HealthAnswersItsExactBodyToAnyRequest) {
    ServingHost host;
    EXPECT_GT(host.port(), 0);
    EXPECT_EQ(host.server().boundPort(), host.port());
    EXPECT_EQ(HostServer::healthBody(), healthBytes);
    // No token, a web page's Origin, a foreign Tailscale login: no check applies.
    for (const testing::HeaderList& headers :
         {testing::HeaderList{}, testing::HeaderList{{"Origin", "https://example.com"}},
          testing::HeaderList{{"Tailscale-User-Login", "someone@example.com"}, {"Authorization", "Bearer nope"}}}) {
        auto reply = get(host.port(), "/v1/health", headers);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->reason, "OK");
        EXPECT_EQ(reply->headers["content-type"], "application/json");
        EXPECT_EQ(reply->headers["content-length"], std::to_string(healthBytes.size()));
        EXPECT_EQ(reply->body, healthBytes);
    }
}

TEST(HostServerHttp, UnknownPathsAndMethodsAreNotFound) {
    int called = 0;
    ServingHost host([&](HostServer& server) {
        server.router().add("POST", "/test/thing", [&](HttpRequest) -> asio::awaitable<HttpResponse> {
            ++called;
            co_return HttpResponse::json("{}");
        });
    });
    struct Case {
        std::string method, target;
    };
    for (const auto& c : std::vector<Case>{{"GET", "/v1/nothing"},
                                           {"POST", "/v1/health"},
                                           {"GET", "/test/thing"},
                                           {"GET", "/v1/health/more"},
                                           {"GET", "/fixtures/state"},
                                           {"GET", "/hooks/claude/event"},
                                           {"DELETE", "/"}}) {
        auto reply = exchange(HttpTestConnection::loopback(host.port()), httpRequest(c.method, c.target));
        ASSERT_TRUE(reply) << c.method << " " << c.target;
        EXPECT_EQ(reply->status, 404) << c.method << " " << c.target;
        EXPECT_EQ(reply->reason, "Not Found");
    }
    EXPECT_EQ(called, 0);
    // A query does not change the route.
    auto health = get(host.port(), "/v1/health?verbose=1");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, healthBytes);
}

TEST(HostServerHttp, RoutesSeeTheRequestAsSentAndKeepTheConnection) {
    std::mutex mutex;
    std::vector<HttpRequest> seen;
    ServingHost host([&](HostServer& server) {
        server.router().add("POST", "/test/items/:id/notes", [&](HttpRequest request) -> asio::awaitable<HttpResponse> {
            std::lock_guard lock(mutex);
            seen.push_back(request);
            HttpResponse reply = HttpResponse::json(R"({"seen":true})", 201);
            reply.headers["X-Answer"] = "yes";
            co_return reply;
        });
        server.router().add("GET", "/test/fails", [](HttpRequest) -> asio::awaitable<HttpResponse> {
            throw std::runtime_error("escaped");
            co_return HttpResponse::json("{}");
        });
    });
    auto connection = HttpTestConnection::loopback(host.port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send(httpRequest("POST", "/test/items/42/notes?x=1&y=2",
                                            {{"X-Note", "first"}, {"x-note", "second"}, {"Content-Type", "text/plain"}},
                                            "body bytes\n\x01")));
    auto first = connection.receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 201);
    EXPECT_EQ(first->reason, "Created");
    EXPECT_EQ(first->headers["x-answer"], "yes");
    EXPECT_EQ(first->body, R"({"seen":true})");

    // The same connection carries a failing route (500) and then a good one.
    ASSERT_TRUE(connection.send(httpRequest("GET", "/test/fails")));
    auto failed = connection.receive();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(failed->reason, "Internal Server Error");
    EXPECT_EQ(failed->body.find("escaped"), std::string::npos);
    ASSERT_TRUE(connection.send(httpRequest("GET", "/v1/health")));
    auto health = connection.receive();
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, healthBytes);

    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 1u);
    const auto& request = seen.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/test/items/42/notes");
    EXPECT_EQ(request.query, "x=1&y=2");
    EXPECT_EQ(request.pathParameters, (std::map<std::string, std::string>{{"id", "42"}}));
    EXPECT_EQ(request.body, "body bytes\n\x01");
    ASSERT_TRUE(request.header("x-note"));
    EXPECT_EQ(*request.header("x-note"), "first, second");
    EXPECT_EQ(request.peerAddress, "127.0.0.1");
    // Over TCP nothing vouches for a local program.
    EXPECT_FALSE(request.trustedHookPeer && request.trustedHookPeer());
}

TEST(HostServerHttp, BrowserForbiddenRoutesRefuseAnyOrigin) {
    std::atomic<int> called{0};
    ServingHost host([&](HostServer& server) {
        server.router().add(
            "POST", "/test/private",
            [&](HttpRequest) -> asio::awaitable<HttpResponse> {
                ++called;
                co_return HttpResponse::json("{}");
            },
            RouteOptions{.refusesBrowsers = true});
        server.router().add("POST", "/test/public", [&](HttpRequest) -> asio::awaitable<HttpResponse> {
            ++called;
            co_return HttpResponse::json("{}");
        });
    });
    for (const std::string& origin : {std::string("https://evil.example"), std::string("null"), std::string("")}) {
        auto refused = post(host.port(), "/test/private", "{}", {{"Origin", origin}});
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 403) << origin;
        EXPECT_EQ(refused->reason, "Forbidden");
        EXPECT_EQ(refused->body, "Forbidden");
    }
    EXPECT_EQ(called, 0);
    auto allowed = post(host.port(), "/test/private", "{}");
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->status, 200);
    auto open = post(host.port(), "/test/public", "{}", {{"Origin", "https://evil.example"}});
    ASSERT_TRUE(open);
    EXPECT_EQ(open->status, 200);
    EXPECT_EQ(called, 2);
}

TEST(HostServerHttp, BodiesOverTheRouteLimitAre413) {
    std::mutex mutex;
    std::vector<std::size_t> received;
    auto record = [&](HttpRequest request) -> asio::awaitable<HttpResponse> {
        std::lock_guard lock(mutex);
        received.push_back(request.body.size());
        co_return HttpResponse::json("{}");
    };
    ServingHost host([&](HostServer& server) {
        server.router().add("POST", "/test/small", record, RouteOptions{.bodyLimit = 16});
        server.router().add("POST", "/test/default", record);
    });
    const std::size_t limit = RouteOptions::defaultBodyLimit;
    EXPECT_EQ(limit, 2'097'152u);
    struct Case {
        std::string target;
        std::string request;
        int status;
    };
    std::string chunkedOver = "POST /test/small HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "a\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n";
    std::string chunkedAt = "POST /test/small HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "8\r\n01234567\r\n8\r\n01234567\r\n0\r\n\r\n";
    for (const auto& c : std::vector<Case>{
             {"small at the limit", httpRequest("POST", "/test/small", {}, std::string(16, 'a')), 200},
             {"small over the limit", httpRequest("POST", "/test/small", {}, std::string(17, 'a')), 413},
             {"chunked at the limit", chunkedAt, 200},
             {"chunked over the limit", chunkedOver, 413},
             {"default at the limit", httpRequest("POST", "/test/default", {}, std::string(limit, 'b')), 200},
             {"default over the limit", httpRequest("POST", "/test/default", {}, std::string(limit + 1, 'b')), 413},
         }) {
        auto connection = HttpTestConnection::loopback(host.port());
        ASSERT_TRUE(connection.send(c.request)) << c.target;
        connection.shutdownWrite();
        auto reply = connection.receive();
        ASSERT_TRUE(reply) << c.target;
        EXPECT_EQ(reply->status, c.status) << c.target;
        if (c.status == 413) {
            EXPECT_EQ(reply->reason, "Content Too Large") << c.target;
            EXPECT_TRUE(connection.closedByServer()) << c.target;
        }
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(received, (std::vector<std::size_t>{16, 16, limit}));
}

TEST(HostServerHttp, MalformedRequestsAreRefusedWith400) {
    ServingHost host;
    auto connection = HttpTestConnection::loopback(host.port());
    ASSERT_TRUE(connection.send("GET /v1/health HTTP/1.1\r\nBad Header Line\r\n\r\n"));
    auto reply = connection.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(reply->reason, "Bad Request");
    EXPECT_TRUE(connection.closedByServer());
    // The server goes on serving others.
    auto health = get(host.port(), "/v1/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

TEST(HostServerHooks, TheHookSocketServesThisProgramAndRefusesProxiesAndPages) {
    std::atomic<int> handled{0};
    ServingHost host([&](HostServer& server) {
        server.hookRouter().add("POST", "/test/hook", [&](HttpRequest request) -> asio::awaitable<HttpResponse> {
            if (auto refusal = HostServer::checkLocalHook(request)) co_return *refusal;
            ++handled;
            // Nothing on the hook socket looks like a network peer.
            co_return HttpResponse::json(request.peerAddress ? "{\"peer\":true}" : "{\"peer\":false}");
        });
    });
    ASSERT_TRUE(isSocket(host.hookSocket()));

    // The host's own hook client, run by this same program and user.
    auto posted = HookSocket::post(host.hookSocket(), "/test/hook", {}, "{}", 5);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 200);
    EXPECT_EQ(posted->body, "{\"peer\":false}");

    for (const char* header : {"X-Forwarded-For", "X-Forwarded-Host", "X-Forwarded-Proto", "Forwarded",
                                      "Tailscale-User-Login", "Origin"}) {
        auto refused = HookSocket::post(host.hookSocket(), "/test/hook", {{header, "x"}}, "{}", 5);
        ASSERT_TRUE(refused) << header;
        EXPECT_EQ(refused->status, 403) << header;
    }
    EXPECT_EQ(handled, 1);

    // Hook routes live only on the hook socket, client routes only on the port.
    auto viaPort = post(host.port(), "/test/hook", "{}");
    ASSERT_TRUE(viaPort);
    EXPECT_EQ(viaPort->status, 404);
    auto healthViaHook = exchange(HttpTestConnection::unixSocket(host.hookSocket()),
                                  httpRequest("GET", "/v1/health", {}, "", "HTTP/1.0"));
    ASSERT_TRUE(healthViaHook);
    EXPECT_EQ(healthViaHook->status, 404);
}

TEST(HostServerHooks, AnotherProgramOnTheHookSocketIsRefused) {
    if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/curl as a foreign program";
    std::atomic<int> handled{0};
    ServingHost host([&](HostServer& server) {
        server.hookRouter().add("POST", "/test/hook", [&](HttpRequest request) -> asio::awaitable<HttpResponse> {
            if (auto refusal = HostServer::checkLocalHook(request)) co_return *refusal;
            ++handled;
            co_return HttpResponse::json("{}");
        });
    });
    testing::ChildProcess curl("/usr/bin/curl", "curl",
                               {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--unix-socket", host.hookSocket(),
                                "-X", "POST", "--data", "{}", "http://localhost/test/hook"},
                               {{"PATH", "/usr/bin:/bin"}});
    auto finished = curl.wait(10s);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->out, "403");
    EXPECT_EQ(handled, 0);
}

TEST(HostServerLifecycle, RunsOnlyOnceBothListenersAcceptAndLeavesNoSocketBehind) {
    testing::HookDataFolder data;
    IoPool pool;
    HostConfig config;
    config.dataDirectory = data.path();
    auto server = std::make_shared<HostServer>(pool.executor(), config, nullptr);
    const std::string hookPath = HookSocket::address(data.path()).string();
    std::promise<std::pair<int, bool>> running;
    auto served = asio::co_spawn(
        pool.executor(),
        [&]() -> asio::awaitable<void> {
            ServerFront::OnRunning onRunning = [&](int port) -> asio::awaitable<void> {
                // Both must take connections by now.
                auto hook = HttpTestConnection::unixSocket(hookPath);
                auto main = HttpTestConnection::loopback(port);
                running.set_value({port, hook.connected() && main.connected()});
                co_return;
            };
            auto serving = server->serve(0, onRunning);
            co_await std::move(serving);
        },
        asio::use_future);
    auto [port, accepting] = running.get_future().get();
    EXPECT_GT(port, 0);
    EXPECT_TRUE(accepting);
    EXPECT_EQ(server->boundPort(), port);
    EXPECT_TRUE(isSocket(hookPath));

    server->listeners().stop();
    ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
    served.get();
    EXPECT_FALSE(std::filesystem::exists(hookPath));
    EXPECT_FALSE(HttpTestConnection::loopback(port).connected());
    EXPECT_FALSE(HttpTestConnection::unixSocket(hookPath).connected());
    // The reservation was given back: the next serving of this folder may start.
    EXPECT_TRUE(HookSocket::reserve(hookPath));
}

TEST(HostServerLifecycle, ListenersStoppedBeforehandCloseAtOnceWithoutAnnouncing) {
    testing::HookDataFolder data;
    IoPool pool;
    HostConfig config;
    config.dataDirectory = data.path();
    auto server = std::make_shared<HostServer>(pool.executor(), config, nullptr);
    server->listeners().stop();
    std::atomic<bool> announced{false};
    auto served = asio::co_spawn(
        pool.executor(),
        [&]() -> asio::awaitable<void> {
            ServerFront::OnRunning onRunning = [&](int) -> asio::awaitable<void> {
                announced = true;
                co_return;
            };
            auto serving = server->serve(0, onRunning);
            co_await std::move(serving);
        },
        asio::use_future);
    ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
    served.get();
    EXPECT_FALSE(announced);
    EXPECT_FALSE(std::filesystem::exists(HookSocket::address(data.path())));
}

TEST(HostServerLifecycle, AHookSocketHeldElsewhereStopsServingBeforeAnythingListens) {
    testing::HookDataFolder data;
    IoPool pool;
    HostConfig config;
    config.dataDirectory = data.path();
    const auto hookPath = HookSocket::address(data.path());
    auto held = HookSocket::reserve(hookPath);
    ASSERT_TRUE(held);
    BusyPort probe;  // a port known to be free once released
    const int port = probe.port;
    ::close(probe.fd);
    probe.fd = -1;

    auto server = std::make_shared<HostServer>(pool.executor(), config, nullptr);
    std::atomic<bool> announced{false};
    EXPECT_THROW(pool.run([&]() -> asio::awaitable<void> {
        ServerFront::OnRunning onRunning = [&](int) -> asio::awaitable<void> {
            announced = true;
            co_return;
        };
        auto serving = server->serve(port, onRunning);
        co_await std::move(serving);
    }),
                 std::runtime_error);
    EXPECT_FALSE(announced);
    EXPECT_FALSE(HttpTestConnection::loopback(port).connected());
    EXPECT_FALSE(server->boundPort());
}

TEST(HostServerLifecycle, ATakenPortFallsBackOnlyWhenAllowed) {
    BusyPort busy;
    for (bool fallback : {true, false}) {
        testing::HookDataFolder data;
        IoPool pool;
        HostConfig config;
        config.dataDirectory = data.path();
        config.port = busy.port;
        config.fallsBackToAnyPort = fallback;
        HostRuntime::Services services;
        auto server = std::make_shared<HostServer>(pool.executor(), config, nullptr);
        services.server = server;
        auto runtime = HostRuntime::make(config, services, pool.executor());
        ASSERT_TRUE(runtime);
        std::promise<int> running;
        auto served = asio::co_spawn(
            pool.executor(),
            [&]() -> asio::awaitable<void> {
                auto serving = runtime->run([&](int port) -> asio::awaitable<void> {
                    running.set_value(port);
                    co_return;
                });
                co_await std::move(serving);
            },
            asio::use_future);
        if (fallback) {
            auto port = running.get_future().get();
            EXPECT_GT(port, 0);
            EXPECT_NE(port, busy.port);
            EXPECT_EQ(server->boundPort(), port);
            auto health = get(port, "/v1/health");
            ASSERT_TRUE(health);
            EXPECT_EQ(health->body, healthBytes);
            server->listeners().stop();
            ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
            served.get();
        } else {
            ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
            try {
                served.get();
                ADD_FAILURE() << "served on a taken port";
            } catch (const boost::system::system_error& e) {
                EXPECT_EQ(e.code(), boost::system::errc::address_in_use);
                EXPECT_TRUE(HostRuntime::isAddressInUse(std::make_exception_ptr(e)));
            }
            // The failed start left no hook socket behind.
            EXPECT_FALSE(std::filesystem::exists(HookSocket::address(data.path())));
        }
    }
}

}  // namespace
}  // namespace nuvik::host
