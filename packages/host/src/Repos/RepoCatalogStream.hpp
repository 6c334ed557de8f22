#pragma once
// One subscriber's catalogs: only the newest two wait to be read, so a reader
// that falls behind skips to the latest.
#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "nuvik/repos/RepoCatalog.hpp"

namespace nuvik::host {

class RepoCatalogStream {
public:
    static constexpr std::size_t buffered = 2;

    explicit RepoCatalogStream(boost::asio::any_io_executor executor);

    // The next catalog; none once finished and drained. Throws when the
    // awaiting task is cancelled.
    boost::asio::awaitable<std::optional<RepoCatalog>> next();
    // The next catalog if one is waiting, without waiting.
    std::optional<RepoCatalog> tryNext();

    // The sending side; any thread. Never waits for the reader.
    void yield(RepoCatalog catalog);
    void finish();
    bool isFinished() const;

private:
    mutable std::mutex mutex_;
    std::deque<RepoCatalog> pending_;
    bool finished_ = false;
    // One wake-up token; a full channel already says "look again".
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

}  // namespace nuvik::host
