#pragma once
// A session source that can push screen changes of its sessions, so the
// screen stream need not poll it. The registry opens followers through it.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Streams/ScreenFollower.hpp"

namespace nuvik::host {

class ScreenFollowingSource {
public:
    virtual ~ScreenFollowingSource() = default;

    // A follower of the session's screen (by the source's own id), or null
    // when the session cannot be followed now (no endpoint, connection
    // refused). Never fails: the stream then polls.
    virtual boost::asio::awaitable<std::shared_ptr<ScreenFollower>> followScreen(std::string sessionID) = 0;
};

}  // namespace nuvik::host
