#pragma once
// Resource samples of sessions' process trees, and the listening ports a
// client may show and open.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

struct ListeningPort {
    static constexpr std::size_t maxPortsPerSession = 16;
    static constexpr std::size_t maxProcessNameCharacters = 64;
    static constexpr std::int64_t minPort = 1;
    static constexpr std::int64_t maxPort = 65535;
    static constexpr std::array<std::string_view, 4> allowedHosts{"127.0.0.1", "::1", "0.0.0.0", "*"};

    std::int64_t port = 0;
    std::string host;
    std::optional<std::string> processName;
    std::optional<std::int32_t> pid;

    // "host:port", without brackets around an IPv6 host.
    std::string id() const;
    // ":port".
    std::string label() const;
    // The address a client connects to: "::1" for "::1", else "127.0.0.1".
    std::string targetLoopbackHost() const;

    // This port as safe to show and open, or nothing: a valid port number on
    // a loopback or wildcard host, a process name without controls (at most
    // 64 characters) and a positive pid.
    std::optional<ListeningPort> sanitized() const;
    // Sanitised ports, one per port number and address family (the specific
    // host and a named process preferred), in port and host order, at most 16.
    static std::vector<ListeningPort> sanitizedList(const std::vector<ListeningPort>& ports);

    bool operator==(const ListeningPort&) const = default;
};
BOOST_DESCRIBE_STRUCT(ListeningPort, (), (port, host, processName, pid))
NUVIK_WIRE_CODABLE(ListeningPort);

struct SessionResourceUsage {
    std::optional<double> cpuPercent;
    std::uint64_t memoryBytes = 0;
    std::int64_t processes = 0;
    std::int64_t unreadable = 0;
    std::optional<std::vector<ListeningPort>> listeningPorts;

    bool operator==(const SessionResourceUsage&) const = default;
};
BOOST_DESCRIBE_STRUCT(SessionResourceUsage, (), (cpuPercent, memoryBytes, processes, unreadable, listeningPorts))
NUVIK_WIRE_CODABLE(SessionResourceUsage);

struct SessionResources {
    static constexpr std::size_t maxSessions = 500;

    Date asOf{};
    // By session identifier.
    std::map<std::string, SessionResourceUsage> sessions;

    bool operator==(const SessionResources&) const = default;
};
BOOST_DESCRIBE_STRUCT(SessionResources, (), (asOf, sessions))
NUVIK_WIRE_CODABLE(SessionResources);

}  // namespace nuvik
