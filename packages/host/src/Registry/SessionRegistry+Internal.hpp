#pragma once
// Private to the registry's own files: how an operation hops onto the strand,
// and the handle of a background task.
#include <atomic>
#include <memory>
#include <optional>
#include <type_traits>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Registry/SessionRegistry.hpp"

namespace nuvik::host {

// C++ coroutines cannot be cancelled from outside: a task checks its flag at
// each step, a cancelled sleep ends at once, and a change follower's wait on
// its stream is cancelled on the follower's own strand.
struct SessionRegistry::Task : std::enable_shared_from_this<SessionRegistry::Task> {
    std::atomic<bool> cancelled{false};
    std::shared_ptr<boost::asio::steady_timer> timer;
    std::optional<boost::asio::strand<boost::asio::any_io_executor>> followerStrand;
    boost::asio::cancellation_signal endWait;

    void cancel() {
        cancelled = true;
        if (timer) boost::asio::post(timer->get_executor(), [timer = timer] { timer->cancel(); });
        if (followerStrand)
            boost::asio::post(*followerStrand,
                              [self = shared_from_this()] { self->endWait.emit(boost::asio::cancellation_type::all); });
    }
};

// The body runs as its own coroutine on the strand, holding the registry, and
// the caller resumes on its own executor with the result.
template <class T, class F>
boost::asio::awaitable<T> SessionRegistry::onStrand(F body) {
    auto running = boost::asio::co_spawn(strand_, std::move(body), boost::asio::use_awaitable);
    if constexpr (std::is_void_v<T>) {
        co_await std::move(running);
    } else {
        T result = co_await std::move(running);
        co_return result;
    }
}

}  // namespace nuvik::host
