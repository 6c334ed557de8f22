#include "InteractiveTerminal/TerminalInbox.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

asio::awaitable<bool> isCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

void TerminalInbox::resumeWaiters() {
    auto waiting = std::exchange(waiters_, {});
    // Each timer is cancelled on its own executor, never beside its wait.
    for (auto& [id, timer] : waiting) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

void TerminalInbox::deliver(TerminalTurn turn) {
    std::lock_guard lock(mutex_);
    if (failure_) return;
    if (turns_.size() >= capacity)
        failure_ = SourceFailure(SourceError::stalePrompt());
    else
        turns_.push_back(std::move(turn));
    resumeWaiters();
}

void TerminalInbox::fail(SourceFailure failure) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(failure);
    resumeWaiters();
}

std::size_t TerminalInbox::waiterCount() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

std::optional<std::pair<UUID, TerminalInbox::Waiter>> TerminalInbox::registerWaiter(asio::any_io_executor executor) {
    std::lock_guard lock(mutex_);
    if (!turns_.empty() || failure_) return std::nullopt;
    auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    const UUID id = UUID::random();
    waiters_.emplace(id, timer);
    return std::make_pair(id, timer);
}

asio::awaitable<void> TerminalInbox::wait(std::pair<UUID, Waiter> waiter) {
    // Ends when resumeWaiters cancels the timer or the task is cancelled;
    // in both cases the entry is gone afterwards.
    auto waiting = waiter.second->async_wait(asio::as_tuple(asio::use_awaitable));
    try {
        co_await std::move(waiting);
    } catch (...) {
        std::lock_guard lock(mutex_);
        waiters_.erase(waiter.first);
        throw;
    }
    std::lock_guard lock(mutex_);
    waiters_.erase(waiter.first);
}

asio::awaitable<void> TerminalInbox::arrival() {
    auto asking = isCancelled();
    if (co_await std::move(asking)) co_return;
    auto executor = co_await asio::this_coro::executor;
    auto waiter = registerWaiter(executor);
    if (!waiter) co_return;
    try {
        auto waiting = wait(std::move(*waiter));
        co_await std::move(waiting);
    } catch (const boost::system::system_error&) {
        // Cancelled: the caller sees its own cancellation.
    }
}

asio::awaitable<SourceResult<TerminalTurn>> TerminalInbox::take() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!turns_.empty()) {
                TerminalTurn turn = std::move(turns_.front());
                turns_.pop_front();
                co_return turn;
            }
            if (failure_) co_return std::unexpected(*failure_);
        }
        auto asking = isCancelled();
        if (co_await std::move(asking)) throw boost::system::system_error(asio::error::operation_aborted);
        auto executor = co_await asio::this_coro::executor;
        auto waiter = registerWaiter(executor);
        if (!waiter) continue;
        auto waiting = wait(std::move(*waiter));
        co_await std::move(waiting);
    }
}

}  // namespace nuvik::host
