#pragma once
// What a follower of the session list needs of the session registry: one
// subscription that starts with the current sessions and then carries every
// later change, in order.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "nuvik/frames/ServerFrame.hpp"

namespace nuvik::host {

class SessionFrameStream {
public:
    virtual ~SessionFrameStream() = default;
    // The next frame; none once the stream has ended.
    virtual boost::asio::awaitable<std::optional<ServerFrame>> next() = 0;
};

struct SessionSubscription {
    std::vector<ServerFrame> initial;  // without a sequence number: one snapshot
    std::shared_ptr<SessionFrameStream> stream;
    UUID id;
};

class SessionFeed {
public:
    virtual ~SessionFeed() = default;
    virtual boost::asio::awaitable<SessionSubscription> connect(std::optional<std::uint64_t> lastSeq) = 0;
    // Ends that subscriber's stream; an unknown id is ignored.
    virtual boost::asio::awaitable<void> disconnect(UUID id) = 0;
};

}  // namespace nuvik::host
