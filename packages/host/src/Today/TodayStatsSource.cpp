#include "Today/TodayStatsSource.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace nuvik::host {
namespace asio = boost::asio;

TodayStatsStream::TodayStatsStream(asio::any_io_executor executor) : wake_(std::move(executor), 1) {}

asio::awaitable<std::optional<TodayStats>> TodayStatsStream::next() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!pending_.empty()) {
                TodayStats stats = std::move(pending_.front());
                pending_.pop_front();
                co_return stats;
            }
            if (finished_) co_return std::nullopt;
        }
        auto waiting = wake_.async_receive(asio::use_awaitable);
        co_await std::move(waiting);
    }
}

void TodayStatsStream::yield(TodayStats stats) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        pending_.push_back(std::move(stats));
        while (pending_.size() > buffered) pending_.pop_front();
    }
    wake_.try_send(boost::system::error_code{});
}

void TodayStatsStream::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    wake_.try_send(boost::system::error_code{});
}

bool TodayStatsStream::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::size_t TodayStatsStream::waiting() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

}  // namespace nuvik::host
