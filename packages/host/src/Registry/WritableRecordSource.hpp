#pragma once
// A source whose sessions take an answer to a held permission only while the
// source still finds a writable record for them, with the agent's process
// validated again for some agents (zmx). Before the registry names the broker
// as the owner of such a session's prompt, it asks the source.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Sources/SessionSource.hpp"

namespace nuvik::host {

class WritableRecordSource {
public:
    virtual ~WritableRecordSource() = default;
    // Success when the session, by the source's own id, may be written now.
    virtual boost::asio::awaitable<SourceResult<void>> verifyWritableRecord(std::string rawID) = 0;
};

}  // namespace nuvik::host
