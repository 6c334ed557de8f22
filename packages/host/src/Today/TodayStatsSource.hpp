#pragma once
// Where a connection gets the day's statistics: the current value at once,
// then every value published after it. A subscriber's stream keeps only the
// two newest values it has not taken, so a slow reader skips to the latest.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "nuvik/coding/WireValues.hpp"
#include "nuvik/today/TodayStats.hpp"

namespace nuvik::host {

class TodayStatsStream {
public:
    static constexpr std::size_t buffered = 2;

    explicit TodayStatsStream(boost::asio::any_io_executor executor);

    // The next value; none once finished and drained. Throws when the
    // awaiting task is cancelled.
    boost::asio::awaitable<std::optional<TodayStats>> next();

    // The sending side; any thread.
    void yield(TodayStats stats);
    void finish();
    bool isFinished() const;
    // Values waiting to be taken.
    std::size_t waiting() const;

private:
    mutable std::mutex mutex_;
    std::deque<TodayStats> pending_;
    bool finished_ = false;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

struct TodayStatsSubscription {
    UUID id;
    TodayStats current;
    std::shared_ptr<TodayStatsStream> stream;
};

class TodayStatsSource {
public:
    virtual ~TodayStatsSource() = default;
    virtual boost::asio::awaitable<TodayStatsSubscription> subscribe() = 0;
    // Ends that subscriber's stream; an unknown id does nothing.
    virtual boost::asio::awaitable<void> unsubscribe(UUID id) = 0;
};

}  // namespace nuvik::host
