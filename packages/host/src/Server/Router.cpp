#include "Server/Router.hpp"

#include <stdexcept>

namespace nuvik::host {
namespace {

std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> segments;
    path.remove_prefix(1);
    for (;;) {
        auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

}  // namespace

Router::Pattern Router::parse(const std::string& pattern) {
    if (pattern.empty() || pattern.front() != '/') throw std::logic_error("route pattern must start with /: " + pattern);
    Pattern parsed;
    for (auto segment : split(pattern)) {
        if (segment == ":") throw std::logic_error("route parameter without a name: " + pattern);
        parsed.segments.emplace_back(segment);
    }
    return parsed;
}

bool Router::Pattern::matches(std::string_view path, std::map<std::string, std::string>& parameters) const {
    if (path.empty() || path.front() != '/') return false;
    auto given = split(path);
    if (given.size() != segments.size()) return false;
    std::map<std::string, std::string> found;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const std::string& expected = segments[i];
        if (expected.size() > 1 && expected.front() == ':') {
            if (given[i].empty()) return false;
            found[expected.substr(1)] = std::string(given[i]);
        } else if (expected != given[i]) {
            return false;
        }
    }
    parameters = std::move(found);
    return true;
}

void Router::add(std::string method, std::string pattern, HttpHandler handler, RouteOptions options) {
    if (!handler) throw std::logic_error("route without a handler: " + pattern);
    Pattern parsed = parse(pattern);
    for (const auto& route : httpRoutes_)
        if (route.method == method && route.pattern == parsed)
            throw std::logic_error("route registered twice: " + method + " " + pattern);
    httpRoutes_.push_back({std::move(method), std::move(parsed), std::move(handler), options});
}

void Router::addWebSocket(std::string pattern, WebSocketCheck check, WebSocketRun run, RouteOptions options) {
    if (!run) throw std::logic_error("WebSocket route without a run: " + pattern);
    Pattern parsed = parse(pattern);
    for (const auto& route : webSocketRoutes_)
        if (route.pattern == parsed) throw std::logic_error("WebSocket route registered twice: " + pattern);
    webSocketRoutes_.push_back({std::move(parsed), std::move(check), std::move(run), options});
}

std::optional<Router::HttpMatch> Router::http(std::string_view method, std::string_view path) const {
    std::map<std::string, std::string> parameters;
    for (const auto& route : httpRoutes_)
        if (route.method == method && route.pattern.matches(path, parameters))
            return HttpMatch{route.handler, route.options, std::move(parameters)};
    return std::nullopt;
}

std::optional<Router::WebSocketMatch> Router::webSocket(std::string_view path) const {
    std::map<std::string, std::string> parameters;
    for (const auto& route : webSocketRoutes_)
        if (route.pattern.matches(path, parameters))
            return WebSocketMatch{route.check, route.run, route.options, std::move(parameters)};
    return std::nullopt;
}

}  // namespace nuvik::host
