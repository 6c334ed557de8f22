#pragma once
// What the files of RezozeSource share: running a body on the source's queue.
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Rezoze/RezozeQueue.hpp"
#include "Rezoze/RezozeSource.hpp"

namespace nuvik::host {

// The body runs as its own coroutine on the queue, holding the source; the
// caller resumes on its own executor.
template <class T, class F>
boost::asio::awaitable<T> RezozeSource::onQueue(F body) {
    auto running = boost::asio::co_spawn(queue_->executor(), std::move(body), boost::asio::use_awaitable);
    if constexpr (std::is_void_v<T>) {
        co_await std::move(running);
    } else {
        T result = co_await std::move(running);
        co_return result;
    }
}

}  // namespace nuvik::host
