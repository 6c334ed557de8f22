#pragma once
// One request and one reply over a Unix stream socket, bounded in time and size.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace nuvik::host::UnixSocketClient {

// Shared by every socket client of the host; callers word their own messages.
enum class Failure { unavailable, malformedReply, timedOut };

// A short description for logs.
std::string_view message(Failure failure);

// Sends `request`; with a terminator, reads until the reply ends with it and
// returns the reply without it. Without one, returns empty bytes right after
// sending. `timeoutSeconds` bounds each connect, send and read; a reply over
// `limit` bytes without the terminator is malformed. Blocks.
std::expected<std::string, Failure> blockingRoundTrip(const std::filesystem::path& path, std::string_view request,
                                                      const std::optional<std::string>& terminator,
                                                      int timeoutSeconds, std::size_t limit);

// The same exchange run on `blocking`, resuming on the caller's executor.
boost::asio::awaitable<std::expected<std::string, Failure>> roundTrip(boost::asio::any_io_executor blocking,
                                                                      std::filesystem::path path, std::string request,
                                                                      std::optional<std::string> terminator,
                                                                      int timeoutSeconds, std::size_t limit);

}  // namespace nuvik::host::UnixSocketClient
