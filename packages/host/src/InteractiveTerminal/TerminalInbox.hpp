#pragma once
// Hands the turns a client sends on a push-mode terminal channel from the
// task reading the socket to the push loop: at most two queued turns, a
// failure that sticks once set, and the tasks waiting for an arrival. The
// state sits behind one lock that is never held across a wait; a waiter is
// woken on its own executor, so run waiting tasks on a strand.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Sources/SessionSource.hpp"
#include "nuvik/coding/WireValues.hpp"
#include "nuvik/terminal/InteractiveTerminal.hpp"

namespace nuvik::host {

class TerminalInbox {
public:
    static constexpr std::size_t capacity = 2;

    // A third turn while two wait fails the inbox with stalePrompt; turns
    // after a failure are dropped.
    void deliver(TerminalTurn turn);
    // The first failure is kept.
    void fail(SourceFailure failure);
    // Returns once a turn is queued or the inbox failed, or when the task
    // is cancelled; the caller looks again itself.
    boost::asio::awaitable<void> arrival();
    // The oldest queued turn; then the failure, on every call; throws
    // boost::system::system_error (operation_aborted) when the task is
    // cancelled with nothing to hand out.
    boost::asio::awaitable<SourceResult<TerminalTurn>> take();

    std::size_t waiterCount() const;

private:
    using Waiter = std::shared_ptr<boost::asio::steady_timer>;
    // Registers a waiter unless something arrived; none when it did.
    std::optional<std::pair<UUID, Waiter>> registerWaiter(boost::asio::any_io_executor executor);
    boost::asio::awaitable<void> wait(std::pair<UUID, Waiter> waiter);
    void resumeWaiters();

    mutable std::mutex mutex_;
    std::deque<TerminalTurn> turns_;
    std::optional<SourceFailure> failure_;
    std::map<UUID, Waiter> waiters_;
};

}  // namespace nuvik::host
