#pragma once
// A source that can deliver an agent's queued messages at once, but only the
// exact queue the user reviewed.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Sources/SessionSource.hpp"
#include "nuvik/queue/QueueReview.hpp"

namespace nuvik::host {

class ReviewedQueueSource {
public:
    virtual ~ReviewedQueueSource() = default;
    // Refuses with queueChanged() unless the session's queue still matches
    // `review` and its terminal is still `instance`.
    virtual boost::asio::awaitable<SourceResult<void>> deliver(QueueReview review, std::string sessionID,
                                                               std::optional<UUID> instance) = 0;

    static WireError queueChanged() {
        return WireError(WireErrorCode::refused, "The queue or session changed. Review the waiting messages again.",
                         true);
    }
};

}  // namespace nuvik::host
