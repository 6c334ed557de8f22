#pragma once
// What a client exchanges with a host to pair, and the first frame of every
// connection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/push/PushPreview.hpp"

namespace nuvik {

// Body of POST /v1/pair. The route, not the record, bounds and cleans it.
struct PairRequest {
    std::string code;
    std::string deviceName;
    bool operator==(const PairRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(PairRequest, (), (code, deviceName))
NUVIK_WIRE_CODABLE(PairRequest);

struct PairResponse {
    std::string deviceId;
    std::string token;
    std::string hostName;
    std::optional<PushPreviewKey> pushKey;
    bool operator==(const PairResponse&) const = default;
};
BOOST_DESCRIBE_STRUCT(PairResponse, (), (deviceId, token, hostName, pushKey))
NUVIK_WIRE_CODABLE(PairResponse);

// An absent wish is kept apart from false and from every number.
struct Hello {
    std::int64_t protocolVersion = ProtocolVersion::current;
    std::string deviceId;
    std::optional<std::int64_t> agentSearchVersion;
    std::optional<bool> wantsSizeControl;
    std::optional<UUID> terminalWindow;
    std::optional<bool> wantsAgentMarks;
    std::optional<bool> wantsResources;
    std::optional<std::int64_t> groupsVersion;
    std::optional<std::uint64_t> lastSeq;

    static Hello make(std::int64_t protocolVersion, std::string deviceId, std::optional<std::uint64_t> lastSeq) {
        Hello hello;
        hello.protocolVersion = protocolVersion;
        hello.deviceId = std::move(deviceId);
        hello.lastSeq = lastSeq;
        return hello;
    }

    bool operator==(const Hello&) const = default;
};
BOOST_DESCRIBE_STRUCT(Hello, (),
                      (protocolVersion, deviceId, agentSearchVersion, wantsSizeControl, terminalWindow,
                       wantsAgentMarks, wantsResources, groupsVersion, lastSeq))
NUVIK_WIRE_CODABLE(Hello);

// "nuvik://pair?host=...&code=...". Parsing checks the form only: the host
// address is not validated here, so whoever follows a scanned or pasted
// link must accept only https (or loopback http) and show the host before
// posting the code.
struct PairingLink {
    static constexpr std::string_view scheme = "nuvik";
    static constexpr std::size_t maxLength = 512;      // characters, before trimming
    static constexpr std::size_t maxCodeLength = 128;  // characters

    std::string host;
    std::string code;

    static std::optional<PairingLink> parse(std::string_view text);
    std::string string() const;

    bool operator==(const PairingLink&) const = default;
};

}  // namespace nuvik
