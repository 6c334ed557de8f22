#pragma once
// The TCP ports one process listens on at a loopback or wildcard address,
// from the kernel's socket tables: the local servers a session started,
// which a client may show and forward.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nuvik/resources/SessionResources.hpp"

namespace nuvik::host::ListeningPortScanner {

constexpr std::size_t maxDescriptors = 2032;
constexpr std::size_t maxPorts = 16;
// With the dev-server filter, ports from here up (the ephemeral range) are dropped.
constexpr std::int64_t firstEphemeralPort = 49'152;

// Agents, multiplexers, language servers and this host: their ports are
// never a session's own servers.
bool isIgnoredProcess(const std::optional<std::string>& name);

// The host of a table address (upper-case hexadecimal, as the kernel writes
// it): "0.0.0.0", "127.0.0.1", "::1" or "*"; nothing for any other address.
std::optional<std::string> listeningHost(std::string_view hex, bool ipv6);

// IPv4 listeners before IPv6 ones, each table in its order; at most
// `maxPorts` of them.
std::vector<ListeningPort> listeningPorts(std::int32_t pid, bool filterDevServers,
                                          const std::string& procRoot = "/proc",
                                          std::size_t descriptorLimit = maxDescriptors,
                                          std::size_t portLimit = maxPorts);

}  // namespace nuvik::host::ListeningPortScanner
