#pragma once
// Managed send: one whole command line for a managed shell, delivered with a
// receipt, and the fixed-length reply reader that every grant uses.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "Sources/SessionSource.hpp"

namespace nuvik::host::RezozeInput {

WireError noGrant();
WireError uncertain();

// The command's bytes: 1 to 1,023, text, tabs and line feeds only.
std::expected<std::string, WireError> payload(std::string_view text);

// Exactly `length` bytes within 2 s; none on end of stream, error or time-out.
boost::asio::awaitable<std::optional<std::string>> receipt(int socket, std::size_t length);

// Grant, re-check, payload, receipt. `verify` runs right before typing (the
// caller's input check); `isCurrent` says the keeper is still the same.
boost::asio::awaitable<SourceResult<void>> deliver(std::string payload, int socket,
                                                   std::function<bool()> isCurrent,
                                                   std::function<boost::asio::awaitable<SourceResult<void>>()> verify);

}  // namespace nuvik::host::RezozeInput
