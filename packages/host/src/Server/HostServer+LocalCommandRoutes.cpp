#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "KeepAwake/KeepAwakeController.hpp"
#include "LocalCommand/CLIEventStream.hpp"
#include "LocalCommand/CLIStartRequest.hpp"
#include "LocalCommand/LocalCommandServices.hpp"
#include "LocalCommand/LocalSessionRows.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Server/HostServer.hpp"
#include "Settings/HostSettingsFile.hpp"
#include "Settings/KeepAwakeCommandRequest.hpp"
#include "Text/SignedDecimal.hpp"
#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/settings/SettingChange.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

using Services = std::shared_ptr<const LocalCommandServices>;

constexpr std::size_t maximumBodyBytes = 262'144;
constexpr std::string_view localDeviceID = "local-cli";
constexpr std::string_view badLimit = "limit must be a positive integer.";
constexpr std::string_view startUnavailable =
    "Starting sessions is not available on this host yet. Start the agent in a terminal; nuvik-host picks it up.";

// The event streams still open, so a stopping server can end them: ending a
// subscription ends its stream normally.
class OpenEventStreams {
public:
    OpenEventStreams(asio::any_io_executor executor, std::shared_ptr<SessionRegistry> registry)
        : executor_(std::move(executor)), registry_(std::move(registry)) {}

    // False once the server stops: the caller ends the stream at once.
    bool add(const UUID& id) {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        open_.insert(id);
        return true;
    }
    void remove(const UUID& id) {
        std::lock_guard lock(mutex_);
        open_.erase(id);
    }
    void stopAll() {
        std::set<UUID> ending;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            ending.swap(open_);
        }
        for (const auto& id : ending) asio::co_spawn(executor_, registry_->disconnect(id), asio::detached);
    }

private:
    asio::any_io_executor executor_;
    std::shared_ptr<SessionRegistry> registry_;
    std::mutex mutex_;
    std::set<UUID> open_;
    bool stopped_ = false;
};

// Compact with sorted keys, as WireCoding::wireEncoder(), also for the list
// of rows, which has no coder of its own.
template <class T> std::string encoded(const T& value) {
    auto text = detail::encodeErased([&](Json& out, CodingPath& path) { coding::encodeValue(out, value, path); }, false);
    if (!text) throw std::runtime_error("a local command reply could not be encoded: " + text.error().message());
    return std::move(*text);
}

template <class T> HttpResponse reply(const T& value) { return HttpResponse::json(encoded(value)); }

HttpResponse failed(std::string message) {
    return HttpResponse::json(encoded(LocalCommand::Failure{std::move(message)}), 422);
}

// Any body that is too long or is not the record answers 400 with no message.
template <class T> std::expected<T, HttpResponse> decode(const HttpRequest& request) {
    if (request.body.size() > maximumBodyBytes) return std::unexpected(HttpResponse::error(400));
    auto decoded = WireCoding::decoder().decode<T>(request.body);
    if (!decoded) return std::unexpected(HttpResponse::error(400));
    return std::move(*decoded);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded; "+" stays a plus sign, as "limit=+2" means 2.
std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The first value of a query key; an empty value for a key without "=".
std::optional<std::string> queryValue(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        auto equals = item.find('=');
        if (unescaped(item.substr(0, equals)) != key) continue;
        return equals == std::string_view::npos ? std::string() : unescaped(item.substr(equals + 1));
    }
    return std::nullopt;
}

struct EventsQuery {
    std::optional<std::uint64_t> limit;
    bool includeSnapshot = true;
};

std::optional<EventsQuery> eventsQuery(std::string_view query) {
    EventsQuery read;
    if (auto limit = queryValue(query, "limit")) {
        auto value = parseSignedDecimal(*limit);
        if (!value || *value < 1) return std::nullopt;
        read.limit = static_cast<std::uint64_t>(*value);
    }
    read.includeSnapshot = queryValue(query, "snapshot") != std::optional<std::string>("0");
    return read;
}

asio::awaitable<void> streamEvents(Services services, std::shared_ptr<OpenEventStreams> open, EventsQuery query,
                                   std::shared_ptr<BodyWriter> writer) {
    auto registry = services->registry;
    auto connecting = registry->connect(std::nullopt);
    SessionSubscription subscription = co_await std::move(connecting);
    const UUID id = subscription.id;
    std::exception_ptr failure;
    if (open->add(id)) {
        try {
            auto streaming = LocalCommand::streamCLIEventFrames(std::move(subscription), query.limit,
                                                                query.includeSnapshot, registry, writer);
            co_await std::move(streaming);
        } catch (...) {
            failure = std::current_exception();
        }
        open->remove(id);
    }
    auto disconnecting = registry->disconnect(id);
    co_await std::move(disconnecting);
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<HttpResponse> sessionsRoute(Services services, HttpRequest request) {
    if (auto refusal = HostServer::checkLocalHook(request)) co_return *refusal;
    auto listing = LocalCommand::sessionRows(services->registry);
    auto rows = co_await std::move(listing);
    co_return reply(rows);
}

asio::awaitable<HttpResponse> eventsRoute(Services services, std::shared_ptr<OpenEventStreams> open,
                                          HttpRequest request) {
    if (auto refusal = HostServer::checkLocalHook(request)) co_return *refusal;
    auto query = eventsQuery(request.query);
    if (!query) co_return failed(std::string(badLimit));
    HttpResponse response;
    response.contentType = "application/x-ndjson";
    response.headers["Cache-Control"] = "no-store";
    response.stream = [services, open, read = *query](std::shared_ptr<BodyWriter> writer) {
        return streamEvents(services, open, read, std::move(writer));
    };
    co_return response;
}

std::string notInCatalog(const std::string& path) {
    return path + " is not a folder or worktree in this host's catalog.";
}

asio::awaitable<std::expected<LocalCommand::Targets, LocalCommand::Failure>> targetsOf(Services services,
                                                                                       std::string path) {
    if (!services->targets) co_return std::unexpected(LocalCommand::Failure{notInCatalog(path)});
    auto looking = services->targets(std::move(path));
    co_return co_await std::move(looking);
}

asio::awaitable<HttpResponse> targetsRoute(Services services, HttpRequest request) {
    if (auto refusal = HostServer::checkLocalHook(request)) co_return *refusal;
    auto body = decode<LocalCommand::TargetsRequest>(request);
    if (!body) co_return body.error();
    auto looking = targetsOf(services, body->path);
    auto targets = co_await std::move(looking);
    if (!targets) co_return failed(targets.error().message);
    co_return reply(*targets);
}

asio::awaitable<std::expected<StartSessionResult, std::string>> localStart(Services services,
                                                                           LocalCommand::CLIStartRequest request) {
    auto validating = services->registry->validateOptionalParent(request.parentSessionId);
    auto parent = co_await std::move(validating);
    if (!parent) co_return std::unexpected(parent.error().message);
    if (!services->start) co_return std::unexpected(std::string(startUnavailable));

    auto looking = targetsOf(services, request.path);
    auto place = co_await std::move(looking);
    if (!place) co_return std::unexpected(place.error().message);
    const StartTarget* chosen = nullptr;
    if (request.target) {
        for (const auto& target : place->targets)
            if (target.id == *request.target) {
                chosen = &target;
                break;
            }
        if (!chosen)
            co_return std::unexpected("No start target " + *request.target + " for " + request.path +
                                      ". Run nuvik targets to see them.");
    } else {
        if (place->targets.empty())
            co_return std::unexpected("No terminal can start a session in " + request.path +
                                      ". Start zmx, tmux or another terminal first.");
        chosen = &place->targets.front();
    }

    LocalStart start;
    start.request.sourceId = chosen->sourceId;
    start.request.targetId = chosen->id;
    start.request.place = StartPlace{place->repoId, request.path, request.newBranch};
    start.request.agent = request.agent;
    start.request.brief = request.brief;
    start.parentSessionId = std::move(*parent);
    start.requestId = request.requestId;
    start.deviceId = std::string(localDeviceID);
    auto starting = services->start(std::move(start));
    co_return co_await std::move(starting);
}

asio::awaitable<HttpResponse> startRoute(Services services, HttpRequest request) {
    if (auto refusal = HostServer::checkLocalHook(request)) co_return *refusal;
    auto body = decode<LocalCommand::CLIStartRequest>(request);
    if (!body) co_return body.error();
    auto starting = localStart(services, std::move(*body));
    auto result = co_await std::move(starting);
    if (!result) co_return failed(std::move(result.error()));
    co_return reply(*result);
}

// Stored in config.json, then applied to the running host, so the answer
// names a mode that is in effect. A refused or failed write is the server's
// generic failure, and nothing is applied.
asio::awaitable<KeepAwakeMode> localKeepAwake(Services services, std::filesystem::path dataDirectory,
                                             KeepAwakeMode mode) {
    if (services->setKeepAwake) {
        auto setting = services->setKeepAwake(mode);
        auto failure = co_await std::move(setting);
        if (failure) throw std::runtime_error("keep-awake: " + *failure);
        co_return mode;
    }
    const SettingChange change{std::string(HostSettingKey::keepAwakeMode), SettingValue::string(std::string(rawValue(mode)))};
    auto written = HostSettingsFile::write({change}, dataDirectory);
    if (!written) throw std::runtime_error("keep-awake: " + HostSettingsFile::message(written.error()));
    if (services->keepAwake) {
        auto applying = services->keepAwake->setMode(mode);
        co_await std::move(applying);
    }
    co_return mode;
}

asio::awaitable<HttpResponse> keepAwakeRoute(Services services, std::filesystem::path dataDirectory,
                                             HttpRequest request) {
    if (auto refusal = HostServer::checkLocalHook(request)) co_return *refusal;
    auto body = decode<KeepAwakeCommandRequest>(request);
    if (!body) co_return body.error();
    auto storing = localKeepAwake(services, std::move(dataDirectory), body->mode);
    const KeepAwakeMode mode = co_await std::move(storing);
    co_return reply(mode);
}

}  // namespace

void HostServer::addLocalCommandRoutes(std::shared_ptr<const LocalCommandServices> services) {
    if (!services || !services->registry) throw std::logic_error("the local command routes need the session registry");
    RouteOptions options;
    options.refusesBrowsers = true;
    options.bodyLimit = maximumBodyBytes;
    options.oversizedStatus = 400;

    auto open = std::make_shared<OpenEventStreams>(executor_, services->registry);
    listeners_.addOnStop([open] { open->stopAll(); });
    const auto dataDirectory = config_.dataDirectory;

    hookRouter_->add(
        "POST", "/cli/sessions", [services](HttpRequest request) { return sessionsRoute(services, std::move(request)); },
        options);
    hookRouter_->add(
        "GET", "/cli/events",
        [services, open](HttpRequest request) { return eventsRoute(services, open, std::move(request)); }, options);
    hookRouter_->add(
        "POST", "/cli/targets", [services](HttpRequest request) { return targetsRoute(services, std::move(request)); },
        options);
    hookRouter_->add(
        "POST", "/cli/start", [services](HttpRequest request) { return startRoute(services, std::move(request)); },
        options);
    hookRouter_->add(
        "POST", "/cli/keep-awake",
        [services, dataDirectory](HttpRequest request) {
            return keepAwakeRoute(services, dataDirectory, std::move(request));
        },
        options);
}

}  // namespace nuvik::host
