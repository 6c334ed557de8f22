#include "Registry/FrameQueue.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvik::host {
namespace asio = boost::asio;

void FrameQueue::push(ServerFrame frame) {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    frames_.push_back(std::move(frame));
    deliver(lock);
}

void FrameQueue::finish() {
    std::unique_lock lock(mutex_);
    finished_ = true;
    deliver(lock);
}

// Hands the front frame (or the end) to a waiting reader, outside the lock and
// on the reader's own executor.
void FrameQueue::deliver(std::unique_lock<std::mutex>& lock) {
    if (!waiter_) return;
    if (frames_.empty() && !finished_) return;
    std::optional<ServerFrame> value;
    if (!frames_.empty()) {
        value = std::move(frames_.front());
        frames_.pop_front();
    }
    Waiter waiter = std::move(*waiter_);
    waiter_.reset();
    lock.unlock();
    waiter(std::move(value));
}

asio::awaitable<std::optional<ServerFrame>> FrameQueue::next() {
    auto waiting = asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<ServerFrame>)>(
        [this](auto handler) {
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            Waiter waiter = [handler = std::move(handler), work = std::move(work)](
                                std::optional<ServerFrame> frame) mutable {
                auto target = work.get_executor();
                asio::post(target, [handler = std::move(handler), frame = std::move(frame)]() mutable {
                    std::move(handler)(std::move(frame));
                });
            };
            std::unique_lock lock(mutex_);
            waiter_.emplace(std::move(waiter));
            deliver(lock);
        },
        asio::use_awaitable);
    auto frame = co_await std::move(waiting);
    co_return frame;
}

}  // namespace nuvik::host
