#pragma once
// The lines of one GET /cli/events reply, one encoded event and a line feed
// per piece, from one registry subscription.
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "KeepAwake/SessionFeed.hpp"
#include "Server/HttpExchange.hpp"

namespace nuvik::host {

class SessionRegistry;

namespace LocalCommand {

// Sends the reply's head at once, so a reader that has it knows every later
// change is reported; then the initial frames (their snapshot reported when
// `includeSnapshot`), then every live frame. Returns at `limit` lines, also within one frame, or
// when the registry ends the subscription; throws when a line cannot be
// encoded or written. The caller removes the subscription.
boost::asio::awaitable<void> streamCLIEventFrames(SessionSubscription subscription, std::optional<std::uint64_t> limit,
                                                  bool includeSnapshot, std::shared_ptr<SessionRegistry> registry,
                                                  std::shared_ptr<BodyWriter> writer);

}  // namespace LocalCommand
}  // namespace nuvik::host
