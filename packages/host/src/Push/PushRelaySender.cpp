#include "Push/PushRelaySender.hpp"

#include <algorithm>

#include <curl/curl.h>

namespace nuvik::host::Push {
namespace {

constexpr std::chrono::milliseconds requestTimeout{60'000};

// Handles are issued by the relay as base64url text. Anything else could
// reshape the signed path (a "/", "..", "?"), so it is never sent.
bool isPathSafeHandle(std::string_view handle) {
    return !handle.empty() && std::ranges::all_of(handle, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

bool isValidURL(const std::string& text) {
    CURLU* url = curl_url();
    if (url == nullptr) return false;
    bool valid = curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    char* host = nullptr;
    if (valid && curl_url_get(url, CURLUPART_HOST, &host, 0) != CURLUE_OK) valid = false;
    curl_free(host);
    curl_url_cleanup(url);
    return valid;
}

std::string registrationPath(const PushRelayRegistration& registration) {
    return "/v1/registrations/" + registration.handle;
}

}  // namespace

PushRelaySender::PushRelaySender(std::string origin, std::string hostID, std::shared_ptr<RelayTransport> transport,
                                 Clock now)
    : origin(std::move(origin)), hostID(std::move(hostID)), transport(std::move(transport)), now(std::move(now)) {}

std::optional<RelayReply> PushRelaySender::send(std::string_view method, const std::string& path,
                                                std::string_view body, std::string_view key) const {
    try {
        if (!transport || !now) return std::nullopt;
        const auto time = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
        PushRelaySignature::Request signed_{std::string(method), path,
                                            std::vector<std::uint8_t>(body.begin(), body.end()), hostID, time};
        auto headers = PushRelaySignature::headers(signed_, key, PushRelaySignature::Scope::send);
        if (!headers) return std::nullopt;

        RelayRequest request;
        request.url = origin + path;
        if (!isValidURL(request.url)) return std::nullopt;
        request.method = std::string(method);
        request.headers = std::move(*headers);
        request.timeout = requestTimeout;
        if (!body.empty()) {
            request.body = std::string(body);
            request.headers["content-type"] = "application/json";
        }
        auto reply = transport->send(request);
        if (!reply) return std::nullopt;
        return std::move(*reply);
    } catch (...) {
        return std::nullopt;
    }
}

APNsDelivery PushRelaySender::push(std::string_view body, const PushRelayRegistration& registration) const {
    if (registration.relay != origin) return APNsDelivery::failed(std::nullopt, "other-relay");
    if (!isPathSafeHandle(registration.handle)) return APNsDelivery::failed();
    auto reply = send("POST", registrationPath(registration) + "/push", body, registration.sendKey);
    if (!reply) return APNsDelivery::failed();
    const int status = reply->status;
    if (status == 200) return APNsDelivery::delivered();
    if (status == 404 || status == 410) return APNsDelivery::tokenRejected(status);
    auto code = PushRelayError::code(reply->body);
    if (status == 401 && code == "unauthorized") return APNsDelivery::tokenRejected(status);
    return APNsDelivery::failed(status, std::move(code));
}

bool PushRelaySender::unregister(const PushRelayRegistration& registration) const {
    if (registration.relay != origin) return false;
    if (!isPathSafeHandle(registration.handle)) return false;
    auto reply = send("DELETE", registrationPath(registration), {}, registration.sendKey);
    return reply && reply->status == 200;
}

}  // namespace nuvik::host::Push
