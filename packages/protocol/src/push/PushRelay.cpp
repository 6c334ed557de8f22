#include "nuvik/push/PushRelay.hpp"

#include <algorithm>
#include <ostream>

#include "../pairing/UrlComponents.hpp"
#include "Crypto.hpp"
#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM(PushRouteMode)
NUVIK_WIRE_RECORD(PushRoute)
NUVIK_WIRE_RECORD(PushRelayRegistration)
NUVIK_WIRE_RAW_ENUM(PushRelaySignatureScope)

namespace {

bool isBase64URLCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

namespace PushRelayOrigin {

std::optional<std::string> normalized(std::string_view text) {
    if (text.size() > 200) return std::nullopt;
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    auto parts = url::parse(text);
    if (!parts || !parts->scheme || url::asciiLowercased(*parts->scheme) != "https") return std::nullopt;
    if (!parts->host) return std::nullopt;
    std::string host = url::asciiLowercased(*parts->host);
    if (host.empty()) return std::nullopt;
    if (parts->user || parts->password || parts->query || parts->fragment) return std::nullopt;
    if (!parts->path.empty() && parts->path != "/") return std::nullopt;
    std::string out = "https://" + host;
    if (parts->port) {
        // Leading zeros go; a given default port stays.
        std::uint64_t port = 0;
        for (char c : *parts->port) {
            port = port * 10 + static_cast<std::uint64_t>(c - '0');
            if (port > 65'535) return std::nullopt;
        }
        out += ':' + std::to_string(port);
    }
    return out;
}

bool isKnown(std::string_view origin) { return std::ranges::find(known, origin) != known.end(); }

}  // namespace PushRelayOrigin

bool PushRelayRegistration::isValid() const {
    auto normal = PushRelayOrigin::normalized(relay);
    return normal && *normal == relay && PushRelayOrigin::isKnown(relay) && PushRelaySignature::isHandle(handle) &&
           PushRelaySignature::keyData(sendKey).has_value();
}

std::string PushRelayRegistration::description() const {
    return "PushRelayRegistration(relay: " + relay + ", handle: " + handle +
           ", environment: " + std::string(rawValue(environment)) + ")";
}

std::ostream& operator<<(std::ostream& out, const PushRelayRegistration& registration) {
    return out << registration.description();
}

namespace PushRelaySignature {

std::string canonical(std::string_view method, std::string_view path, std::int64_t time, std::string_view host,
                      std::span<const std::uint8_t> body) {
    std::string upper(method);
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::string out(version);
    out += '\n';
    out += upper;
    out += '\n';
    out += path;
    out += '\n';
    out += std::to_string(time);
    out += '\n';
    out += host;
    out += '\n';
    out += crypto::hex(crypto::sha256(body));
    return out;
}

std::string Request::canonical() const { return PushRelaySignature::canonical(method, path, time, host, body); }

std::string sign(std::string_view text, std::span<const std::uint8_t> key) {
    return base64URL(crypto::hmacSha256(key, crypto::bytesOf(text)));
}

std::optional<std::map<std::string, std::string>> headers(const Request& request, std::string_view keyText,
                                                          Scope scope) {
    auto key = keyData(keyText);
    if (!key) return std::nullopt;
    std::map<std::string, std::string> out;
    out.emplace(keyHeader, rawValue(scope));
    out.emplace(timeHeader, std::to_string(request.time));
    out.emplace(signatureHeader, sign(request.canonical(), *key));
    if (!request.host.empty()) out.emplace(hostHeader, request.host);
    return out;
}

std::string base64URL(std::span<const std::uint8_t> bytes) {
    std::string out = Base64::encode(bytes);
    std::erase(out, '=');
    for (auto& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64URLDecoded(std::string_view text) {
    if (!std::ranges::all_of(text, isBase64URLCharacter)) return std::nullopt;
    if (text.size() % 4 == 1) return std::nullopt;
    std::string standard(text);
    for (auto& c : standard) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (standard.size() % 4 != 0) standard += '=';
    auto data = Base64::decode(standard);
    if (!data) return std::nullopt;
    return std::move(data->bytes);
}

std::optional<Key> keyData(std::string_view text) {
    if (text.size() != 43) return std::nullopt;
    auto bytes = base64URLDecoded(text);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    Key key;
    std::ranges::copy(*bytes, key.begin());
    return key;
}

bool isHandle(std::string_view text) {
    if (text.size() != 22) return false;
    auto bytes = base64URLDecoded(text);
    return bytes && bytes->size() == 16;
}

std::string newHostID() { return base64URL(crypto::randomBytes(16)); }

bool isHostID(std::string_view text) {
    return text.size() >= 16 && text.size() <= 64 && std::ranges::all_of(text, isBase64URLCharacter);
}

}  // namespace PushRelaySignature

namespace PushRelayError {

std::optional<std::string> code(std::string_view body) {
    if (body.size() > 1024) return std::nullopt;
    auto json = Json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto it = json.find("error");
    if (it == json.end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    if (text.empty() || text.size() > 40) return std::nullopt;
    if (!std::ranges::all_of(text, [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; })) return std::nullopt;
    return text;
}

}  // namespace PushRelayError
}  // namespace nuvik
