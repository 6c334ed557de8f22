#pragma once
// A one-time event that tasks can wait for: the end of the run task.
#include <mutex>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace nuvik::host {

class Completion {
public:
    void complete();
    bool isComplete() const;
    boost::asio::awaitable<void> wait();

private:
    struct Waiter {
        boost::asio::any_io_executor executor;
        boost::asio::any_completion_handler<void()> handler;
    };
    mutable std::mutex mutex_;
    bool done_ = false;
    std::vector<Waiter> waiters_;
};

}  // namespace nuvik::host
