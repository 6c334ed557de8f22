#pragma once
// Records of push delivery through the relay service, and the signing of
// the host's requests to it.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/push/PushEnvironment.hpp"

namespace nuvik {

namespace PushRelayOrigin {
inline constexpr std::string_view production = "https://relay.nuvik.app";
inline constexpr std::string_view preview = "https://relay-preview.nuvik.app";
inline constexpr std::array<std::string_view, 2> known{production, preview};

// "https://" + lower-case host [+ ":" port], or none. Any such origin
// passes; whether it is one the system trusts is isKnown's question.
std::optional<std::string> normalized(std::string_view text);
bool isKnown(std::string_view origin);
}  // namespace PushRelayOrigin

enum class PushRouteMode { direct, relay };
BOOST_DESCRIBE_ENUM(PushRouteMode, direct, relay)
NUVIK_WIRE_RAW_ENUM_CODABLE(PushRouteMode);

// How the host delivers one client's pushes.
struct PushRoute {
    using Mode = PushRouteMode;

    Mode mode = Mode::direct;
    std::optional<std::string> relay;
    bool registered = false;

    static PushRoute direct() { return {}; }
    bool operator==(const PushRoute&) const = default;
};
BOOST_DESCRIBE_STRUCT(PushRoute, (), (mode, relay, registered))
NUVIK_WIRE_CODABLE(PushRoute);

// What a phone hands over after registering with the relay. The send key is
// secret: description and stream output leave it out.
struct PushRelayRegistration {
    std::string relay;
    std::string handle;
    std::string sendKey;
    PushEnvironment environment = PushEnvironment::production;

    // Well formed, and its relay is a known origin written in normal form.
    bool isValid() const;
    std::string description() const;
    bool operator==(const PushRelayRegistration&) const = default;
};
BOOST_DESCRIBE_STRUCT(PushRelayRegistration, (), (relay, handle, sendKey, environment))
NUVIK_WIRE_CODABLE(PushRelayRegistration);
std::ostream& operator<<(std::ostream& out, const PushRelayRegistration& registration);

enum class PushRelaySignatureScope { owner, send };
BOOST_DESCRIBE_ENUM(PushRelaySignatureScope, owner, send)
NUVIK_WIRE_RAW_ENUM_CODABLE(PushRelaySignatureScope);

namespace PushRelaySignature {
using Scope = PushRelaySignatureScope;
using Key = std::array<std::uint8_t, 32>;

inline constexpr std::string_view version = "nuvik-relay-v1";
inline constexpr std::string_view keyHeader = "nuvik-relay-key";
inline constexpr std::string_view timeHeader = "nuvik-relay-time";
inline constexpr std::string_view hostHeader = "nuvik-relay-host";
inline constexpr std::string_view signatureHeader = "nuvik-relay-signature";

std::string canonical(std::string_view method, std::string_view path, std::int64_t time, std::string_view host,
                      std::span<const std::uint8_t> body);

struct Request {
    std::string method;
    std::string path;
    std::vector<std::uint8_t> body;
    std::string host;  // empty when the request comes from no host
    std::int64_t time = 0;

    std::string canonical() const;
    bool operator==(const Request&) const = default;
};

// Base64url HMAC-SHA256 of the text's bytes (43 characters).
std::string sign(std::string_view text, std::span<const std::uint8_t> key);
// Header name to value; none when the key text is malformed.
std::optional<std::map<std::string, std::string>> headers(const Request& request, std::string_view keyText,
                                                          Scope scope);

std::string base64URL(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64URLDecoded(std::string_view text);
std::optional<Key> keyData(std::string_view text);
bool isHandle(std::string_view text);
std::string newHostID();
bool isHostID(std::string_view text);
}  // namespace PushRelaySignature

namespace PushRelayError {
// The relay's short error code ("unauthorized"), or none.
std::optional<std::string> code(std::string_view body);
}  // namespace PushRelayError

}  // namespace nuvik
