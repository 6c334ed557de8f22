#pragma once
// A source that takes broadcast messages itself, guarded by the revision it
// put on its own row.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Sources/SessionSource.hpp"

namespace nuvik::host {

class BroadcastSource {
public:
    virtual ~BroadcastSource() = default;
    // Refuses when the row no longer carries `revision`.
    virtual boost::asio::awaitable<SourceResult<void>> broadcast(std::string text, std::string sessionID,
                                                                 UUID revision) = 0;
};

}  // namespace nuvik::host
