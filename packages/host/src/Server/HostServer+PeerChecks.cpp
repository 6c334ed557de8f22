#include <algorithm>
#include <array>

#include "Devices/DeviceStore.hpp"
#include "Server/HostServer.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

// Exact texts: no other spelling of these addresses, and no other loopback address.
constexpr std::array<std::string_view, 3> loopbackPeers = {"127.0.0.1", "::1", "::ffff:127.0.0.1"};
constexpr std::string_view bearerPrefix = "Bearer ";

bool carries(const HttpRequest& request, std::string_view name) { return request.header(std::string(name)) != nullptr; }

// Length in bytes of the space character (tab or Unicode category Zs) that
// begins `text`, or 0. Line breaks are not spaces here.
std::size_t leadingSpace(std::string_view text) {
    static constexpr std::array<std::string_view, 17> spaces = {
        " ",            "\t",           "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
        "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F"};
    static constexpr std::string_view ideographic = "\xE3\x80\x80";
    for (auto space : spaces)
        if (text.starts_with(space)) return space.size();
    return text.starts_with(ideographic) ? ideographic.size() : 0;
}

std::size_t trailingSpace(std::string_view text) {
    // A space is at most three bytes long; try each length that fits.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length)
        if (leadingSpace(text.substr(text.size() - length)) == length) return length;
    return 0;
}

std::string_view trimmedSpaces(std::string_view text) {
    while (std::size_t n = leadingSpace(text)) text.remove_prefix(n);
    while (std::size_t n = trailingSpace(text)) text.remove_suffix(n);
    return text;
}

}  // namespace

std::optional<HttpResponse> HostServer::checkClientPeer(const HttpRequest& request, const HostConfig& config) {
    // Nothing tells the peer which rule refused it.
    const auto refused = HttpResponse::error(403);
    if (!request.peerAddress ||
        std::find(loopbackPeers.begin(), loopbackPeers.end(), *request.peerAddress) == loopbackPeers.end())
        return refused;
    if (const std::string* login = request.header(std::string(HeaderNames::tailscaleLogin))) {
        const auto& allowed = config.allowedTailscaleLogins;
        if (allowed.empty() || std::find(allowed.begin(), allowed.end(), *login) != allowed.end()) return std::nullopt;
        return refused;
    }
    if (config.requireTailscaleIdentity) return refused;
    return std::nullopt;
}

std::optional<HttpResponse> HostServer::checkClientPeer(const HttpRequest& request) const {
    return checkClientPeer(request, config_);
}

asio::awaitable<std::expected<DeviceRecord, HttpResponse>> HostServer::authenticateDevice(
    HttpRequest request, std::shared_ptr<DeviceStore> devices) {
    // The same refusal whether the header, the token or the devices file failed.
    std::unexpected<HttpResponse> refused(HttpResponse::error(401));
    const std::string* value = request.header(std::string(HeaderNames::authorization));
    if (!value || !value->starts_with(bearerPrefix) || !devices) co_return refused;
    const std::string token(trimmedSpaces(std::string_view(*value).substr(bearerPrefix.size())));
    std::optional<DeviceRecord> found;
    DeviceStore* store = devices.get();
    auto looking = store->onQueue([store, &token, &found] { found = store->authenticate(token); });
    co_await std::move(looking);
    if (!found) co_return refused;
    co_return std::move(*found);
}

asio::awaitable<std::expected<DeviceRecord, HttpResponse>> HostServer::authenticateDevice(HttpRequest request) const {
    auto checking = authenticateDevice(std::move(request), devices_);
    co_return co_await std::move(checking);
}

std::optional<HttpResponse> HostServer::checkLocalHook(const HttpRequest& request) {
    for (auto name : HeaderNames::proxied)
        if (carries(request, name)) return HttpResponse::error(403);
    if (carries(request, HeaderNames::origin)) return HttpResponse::error(403);
    if (!request.trustedHookPeer || !request.trustedHookPeer()) return HttpResponse::error(403);
    return std::nullopt;
}

}  // namespace nuvik::host
