#pragma once
// The routes of one listener: HTTP routes by method and path, WebSocket
// routes by path. Filled before serving starts and only read after, so the
// listeners share it without a lock. A path segment ":name" matches any one
// non-empty segment and hands it to the handler in `pathParameters`.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Server/HttpExchange.hpp"
#include "Server/WebSocketChannel.hpp"

namespace nuvik::host {

struct RouteOptions {
    static constexpr std::size_t defaultBodyLimit = 2'097'152;
    // A longer request body is answered 413 before the handler runs.
    std::size_t bodyLimit = defaultBodyLimit;
    // The status of that answer.
    int oversizedStatus = 413;
    // A route no web page may drive refuses every request carrying "Origin".
    bool refusesBrowsers = false;
};

using HttpHandler = std::function<boost::asio::awaitable<HttpResponse>(HttpRequest)>;

// Before the upgrade: the refusal to answer over HTTP, or none to upgrade.
using WebSocketCheck = std::function<boost::asio::awaitable<std::optional<HttpResponse>>(HttpRequest)>;
// After the upgrade: serves the socket; the server closes it normally when
// this returns with the socket still open.
using WebSocketRun = std::function<boost::asio::awaitable<void>(
    HttpRequest, std::shared_ptr<WebSocketInbound>, std::shared_ptr<WebSocketOutbound>)>;

class Router {
public:
    struct HttpMatch {
        HttpHandler handler;
        RouteOptions options;
        std::map<std::string, std::string> parameters;
    };
    struct WebSocketMatch {
        WebSocketCheck check;
        WebSocketRun run;
        RouteOptions options;
        std::map<std::string, std::string> parameters;
    };

    // Throws std::logic_error for a pattern not starting with "/", one
    // registered twice for the same method, or a missing handler or run. A
    // WebSocket route without a check upgrades every request.
    void add(std::string method, std::string pattern, HttpHandler handler, RouteOptions options = {});
    void addWebSocket(std::string pattern, WebSocketCheck check, WebSocketRun run, RouteOptions options = {});

    // The first route registered for exactly this method and path.
    std::optional<HttpMatch> http(std::string_view method, std::string_view path) const;
    std::optional<WebSocketMatch> webSocket(std::string_view path) const;

private:
    struct Pattern {
        std::vector<std::string> segments;
        bool matches(std::string_view path, std::map<std::string, std::string>& parameters) const;
        bool operator==(const Pattern&) const = default;
    };
    static Pattern parse(const std::string& pattern);

    struct HttpRoute {
        std::string method;
        Pattern pattern;
        HttpHandler handler;
        RouteOptions options;
    };
    struct WebSocketRoute {
        Pattern pattern;
        WebSocketCheck check;
        WebSocketRun run;
        RouteOptions options;
    };
    std::vector<HttpRoute> httpRoutes_;
    std::vector<WebSocketRoute> webSocketRoutes_;
};

}  // namespace nuvik::host
