#include "Serve/Completion.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvik::host {
namespace asio = boost::asio;

void Completion::complete() {
    std::vector<Waiter> waiters;
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        done_ = true;
        waiters.swap(waiters_);
    }
    for (auto& w : waiters) asio::post(w.executor, [h = std::move(w.handler)]() mutable { std::move(h)(); });
}

bool Completion::isComplete() const {
    std::lock_guard lock(mutex_);
    return done_;
}

asio::awaitable<void> Completion::wait() {
    auto executor = co_await asio::this_coro::executor;
    auto waited = asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, executor](auto handler) {
            std::unique_lock lock(mutex_);
            if (!done_) {
                waiters_.push_back({executor, std::move(handler)});
                return;
            }
            lock.unlock();
            asio::post(executor, [h = std::move(handler)]() mutable { std::move(h)(); });
        },
        asio::use_awaitable);
    co_await std::move(waited);
}

}  // namespace nuvik::host
