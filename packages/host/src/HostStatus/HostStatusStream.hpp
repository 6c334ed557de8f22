#pragma once
// One subscriber's host status records: only the newest two wait to be read,
// so a reader that falls behind skips to the latest.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "nuvik/status/HostStatus.hpp"

namespace nuvik::host {

class HostStatusStream {
public:
    static constexpr std::size_t buffered = 2;

    explicit HostStatusStream(boost::asio::any_io_executor executor);

    // The next record; none once finished and drained. Throws when the
    // awaiting task is cancelled.
    boost::asio::awaitable<std::optional<HostStatus>> next();
    // The next record if one is waiting, without waiting.
    std::optional<HostStatus> tryNext();

    // The sending side; any thread.
    void yield(HostStatus status);
    void finish();

private:
    std::mutex mutex_;
    std::deque<HostStatus> pending_;
    bool finished_ = false;
    // One wake-up token; a full channel already says "look again".
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

struct HostStatusSubscription {
    UUID id;
    HostStatus current;
    std::shared_ptr<HostStatusStream> stream;
};

}  // namespace nuvik::host
