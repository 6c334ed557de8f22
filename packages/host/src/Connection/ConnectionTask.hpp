#pragma once
// A task of one client connection, spawned on a strand, with a handle to
// cancel it and to wait for its end; and the one-shot event those waits use.
// Cancelling only interrupts what the task awaits at that moment (a sleep, a
// read); a task also checks its cancellation state where it matters.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

namespace nuvik::host {

using ConnectionStrand = boost::asio::strand<boost::asio::any_io_executor>;

class TaskEvent : public std::enable_shared_from_this<TaskEvent> {
public:
    void complete();
    bool isComplete() const;
    // Returns once the event completed. Cancelling the waiting task does not
    // end the wait; it calls `onCancel` (on the cancelling thread), so the
    // waiter can pass the cancellation on to whatever completes the event.
    boost::asio::awaitable<void> wait(std::function<void()> onCancel = {});

private:
    mutable std::mutex mutex_;
    bool done_ = false;
    std::vector<std::move_only_function<void()>> waiters_;
};

class ConnectionTask : public std::enable_shared_from_this<ConnectionTask> {
public:
    using Body = std::function<boost::asio::awaitable<void>()>;

    // Starts `body` on `strand`. `onFinish` runs once the body has ended,
    // however it ended (an exception is swallowed).
    static std::shared_ptr<ConnectionTask> spawn(const ConnectionStrand& strand, Body body,
                                                 std::function<void()> onFinish = {});

    explicit ConnectionTask(const ConnectionStrand& strand) : strand_(strand) {}

    // Callable from any thread; the signal is raised on the task's strand.
    void cancel();
    bool isFinished() const { return finished_->isComplete(); }
    // Waits for the end of the task; see TaskEvent::wait for `onCancel`.
    boost::asio::awaitable<void> finished(std::function<void()> onCancel = {});

private:
    ConnectionStrand strand_;
    boost::asio::cancellation_signal signal_;
    std::shared_ptr<TaskEvent> finished_ = std::make_shared<TaskEvent>();
};

}  // namespace nuvik::host
