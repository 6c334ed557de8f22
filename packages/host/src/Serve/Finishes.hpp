#pragma once
// Bounded waits of the shutdown path.
#include <chrono>
#include <functional>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace nuvik::host {

using AsyncAction = std::function<boost::asio::awaitable<void>()>;

// Runs the operation and waits for it at most `within`; true when it ended in
// time. The operation is never cancelled: after a time-out it goes on running.
boost::asio::awaitable<bool> finishes(std::chrono::steady_clock::duration within, AsyncAction operation);

// Runs every action concurrently and returns when all have ended.
boost::asio::awaitable<void> whenAll(std::vector<AsyncAction> actions);

}  // namespace nuvik::host
