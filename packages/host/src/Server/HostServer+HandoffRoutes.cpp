#include <cstddef>
#include <expected>
#include <stdexcept>
#include <string>

#include "Devices/DeviceStore.hpp"
#include "Handoff/SessionHandoffService.hpp"
#include "LocalCommand/LocalCommandFailure.hpp"
#include "Server/HostServer.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

using Handoff = std::shared_ptr<const SessionHandoffService>;

constexpr std::size_t exportBodyBytes = 65'536;
constexpr std::size_t importBodyBytes = 18'874'368;

int statusOf(SessionHandoffError::Kind kind) {
    switch (kind) {
    case SessionHandoffError::Kind::validation: return 422;
    case SessionHandoffError::Kind::payloadTooLarge: return 413;
    case SessionHandoffError::Kind::notFound: return 404;
    case SessionHandoffError::Kind::refused: return 403;
    case SessionHandoffError::Kind::conflict: return 409;
    case SessionHandoffError::Kind::gitFailed: return 500;
    }
    return 500;
}

template <class T> std::string encodedBody(const T& value) {
    auto text = WireCoding::wireEncoder().encode(value);
    if (!text) throw std::runtime_error("a handoff reply could not be encoded: " + text.error().message());
    return std::move(*text);
}

HttpResponse handoffErrorResponse(int status, std::string message) {
    return HttpResponse::json(encodedBody(LocalCommand::Failure{std::move(message)}), status);
}

// The listener has already refused a longer body with 413; the check stays
// so the limit holds whatever the route options say.
template <class T> std::expected<T, HttpResponse> decodeHandoffBody(const HttpRequest& request, std::size_t maxBytes) {
    if (request.body.size() > maxBytes) return std::unexpected(HttpResponse::error(413));
    auto decoded = WireCoding::decoder().decode<T>(request.body);
    if (!decoded) return std::unexpected(HttpResponse::error(400));
    return std::move(*decoded);
}

template <class T> HttpResponse encodeHandoffResponse(const HandoffResult<T>& result) {
    if (!result) return handoffErrorResponse(statusOf(result.error().kind), result.error().message);
    return HttpResponse::json(encodedBody(*result));
}

// Peer, then browsers, then the device: the same order for both routes.
asio::awaitable<std::expected<DeviceRecord, HttpResponse>> admit(const HostConfig& config,
                                                                std::shared_ptr<DeviceStore> devices,
                                                                const HttpRequest& request) {
    if (auto refusal = HostServer::checkClientPeer(request, config)) co_return std::unexpected(*refusal);
    if (request.header(std::string(HeaderNames::origin))) co_return std::unexpected(HttpResponse::error(403));
    auto authenticating = HostServer::authenticateDevice(request, std::move(devices));
    co_return co_await std::move(authenticating);
}

asio::awaitable<HttpResponse> exportRoute(Handoff handoff, HostConfig config, std::shared_ptr<DeviceStore> devices,
                                          HttpRequest request) {
    auto admitting = admit(config, std::move(devices), request);
    auto device = co_await std::move(admitting);
    if (!device) co_return device.error();
    auto body = decodeHandoffBody<HandoffExportRequest>(request, exportBodyBytes);
    if (!body) co_return body.error();
    auto exporting = handoff->export_(std::move(*body), device->id);
    auto result = co_await std::move(exporting);
    co_return encodeHandoffResponse(result);
}

asio::awaitable<HttpResponse> importRoute(Handoff handoff, HostConfig config, std::shared_ptr<DeviceStore> devices,
                                          HttpRequest request) {
    auto admitting = admit(config, std::move(devices), request);
    auto device = co_await std::move(admitting);
    if (!device) co_return device.error();
    auto body = decodeHandoffBody<HandoffImportRequest>(request, importBodyBytes);
    if (!body) co_return body.error();
    // The body can be large: let it go before git runs.
    request.body = std::string();
    auto importing = handoff->importHandoff(std::move(*body), device->id);
    auto result = co_await std::move(importing);
    co_return encodeHandoffResponse(result);
}

}  // namespace

void HostServer::addHandoffRoutes(std::shared_ptr<const SessionHandoffService> handoff) {
    if (!handoff) throw std::logic_error("the handoff routes need the handoff service");
    RouteOptions options;
    options.refusesBrowsers = true;
    options.oversizedStatus = 413;
    const HostConfig config = config_;
    auto devices = devices_;

    options.bodyLimit = exportBodyBytes;
    router_->add(
        "POST", "/v1/handoff/export",
        [handoff, config, devices](HttpRequest request) {
            return exportRoute(handoff, config, devices, std::move(request));
        },
        options);
    options.bodyLimit = importBodyBytes;
    router_->add(
        "POST", "/v1/handoff/import",
        [handoff, config, devices](HttpRequest request) {
            return importRoute(handoff, config, devices, std::move(request));
        },
        options);
}

}  // namespace nuvik::host
