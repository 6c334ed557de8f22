#pragma once
// A live follower of one session's screen: the source pushes each new screen
// instead of being polled. Opened by a ScreenFollowingSource; one task uses
// it at a time.
#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "Sources/SessionSource.hpp"
#include "nuvik/session/ScreenSnapshot.hpp"

namespace nuvik::host {

class ScreenFollower {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~ScreenFollower() = default;

    // The screen as it is now, read within `within`. Its sessionId is the
    // source's own id of the session; the caller puts the public id in. Text
    // that is not UTF-8 is a failure, not a screen.
    virtual boost::asio::awaitable<SourceResult<ScreenSnapshot>> current(Duration within) = 0;
    // The next pushed screen; none when `within` passes without a change.
    // Fails when the followed endpoint changed or the connection broke.
    virtual boost::asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> next(Duration within) = 0;
    // Idempotent; a pending current() or next() then fails.
    virtual void close() = 0;
};

}  // namespace nuvik::host
