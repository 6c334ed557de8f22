#pragma once
// The tunnel to a loopback TCP port of a session: the client's first
// message, the host's answer and the reason the host gives when it closes.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

namespace PortForwardLimits {
inline constexpr int maxConcurrentTunnelsPerDevice = 8;
inline constexpr std::int64_t maxFrameBytes = 65'536;
inline constexpr std::int64_t maxHandshakeBytes = 4'096;
inline constexpr std::size_t maxSessionIDCharacters = 256;
inline constexpr std::int64_t minPort = 1;  // validPortRange, both ends included
inline constexpr std::int64_t maxPort = 65'535;
// Numeric loopback addresses only: nothing is resolved.
inline constexpr std::string_view allowedTargetHosts[] = {"127.0.0.1", "::1"};
inline constexpr int defaultIdleTimeoutSeconds = 300;
}  // namespace PortForwardLimits

struct PortForwardRequest {
    std::string host;  // as the client wrote it
    std::int64_t port = 0;
    std::optional<std::string> sessionId;

    // A trimmed copy when the target may be used, else none. Decoding checks
    // only the shape, so every user of a request goes through this.
    std::optional<PortForwardRequest> validated() const;
    bool operator==(const PortForwardRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(PortForwardRequest, (), (host, port, sessionId))
NUVIK_WIRE_CODABLE(PortForwardRequest);

struct PortForwardReply {
    bool ok = false;
    std::optional<std::string> error;  // user-facing, when not ok
    std::optional<std::string> targetHost;
    std::optional<std::int64_t> targetPort;
    bool operator==(const PortForwardReply&) const = default;
};
BOOST_DESCRIBE_STRUCT(PortForwardReply, (), (ok, error, targetHost, targetPort))
NUVIK_WIRE_CODABLE(PortForwardReply);

// Sent as the reason text of the WebSocket close; unknown texts fail.
enum class PortForwardCloseReason { invalidTarget, tunnelLimitReached, connectFailed, idleTimeout, unauthorized, peerClosed };
NUVIK_WIRE_RAW_ENUM_CODABLE(PortForwardCloseReason);

}  // namespace nuvik
