#pragma once
// Pages of a keeper's terminal history: [01 'H' columns 00] + 64-bit older
// position + 32-bit length + rows of plain text. A page's cursor names the
// keeper process it came from, so it never reads another keeper's history.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "Rezoze/RezozePeer.hpp"
#include "Sources/SessionSource.hpp"
#include "nuvik/terminal/TerminalHistory.hpp"

namespace nuvik::host::RezozeHistory {

inline constexpr std::size_t maxAnswer = 65'536;

WireError expired();

// Lowercase hexadecimal SHA-256 of the keeper's token.
std::string instance(const RezozePeer::Token& peer);

// The whole answer of a socket opened with the history request (2 s).
boost::asio::awaitable<SourceResult<std::optional<TerminalHistory>>> read(int socket, std::string instance,
                                                                          std::optional<std::uint64_t> before);
// The page in `bytes`; none for a keeper with nothing to give.
SourceResult<std::optional<TerminalHistory>> decode(std::string_view bytes, const std::string& instance,
                                                    std::optional<std::uint64_t> before);

}  // namespace nuvik::host::RezozeHistory
