#pragma once
// Waiting for keeper sockets without blocking a thread: the wait ends when
// one descriptor is readable or the deadline passes. It never reads and never
// throws; callers read again and check their own deadline.
#include <chrono>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace nuvik::host::RezozeReadiness {

using Clock = std::chrono::steady_clock;

boost::asio::awaitable<void> waitReadable(std::vector<int> descriptors, Clock::time_point deadline);

}  // namespace nuvik::host::RezozeReadiness
