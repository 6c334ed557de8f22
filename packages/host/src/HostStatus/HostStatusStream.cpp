#include "HostStatus/HostStatusStream.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace nuvik::host {
namespace asio = boost::asio;

HostStatusStream::HostStatusStream(asio::any_io_executor executor) : wake_(std::move(executor), 1) {}

asio::awaitable<std::optional<HostStatus>> HostStatusStream::next() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!pending_.empty()) {
                HostStatus status = std::move(pending_.front());
                pending_.pop_front();
                co_return status;
            }
            if (finished_) co_return std::nullopt;
        }
        auto waiting = wake_.async_receive(asio::use_awaitable);
        co_await std::move(waiting);
    }
}

std::optional<HostStatus> HostStatusStream::tryNext() {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return std::nullopt;
    HostStatus status = std::move(pending_.front());
    pending_.pop_front();
    return status;
}

void HostStatusStream::yield(HostStatus status) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        pending_.push_back(std::move(status));
        while (pending_.size() > buffered) pending_.pop_front();
    }
    wake_.try_send(boost::system::error_code{});
}

void HostStatusStream::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    wake_.try_send(boost::system::error_code{});
}

}  // namespace nuvik::host
