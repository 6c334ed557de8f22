#include "KeepAwake/DurationClock.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/BootClock.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

DurationClock::Duration ContinuousClock::now() const { return BootClock::now().time_since_epoch(); }

asio::awaitable<void> ContinuousClock::sleepUntil(Duration deadline) {
    auto executor = co_await asio::this_coro::executor;
    BootTimer timer(executor, BootClock::time_point(deadline));
    auto waiting = timer.async_wait(asio::use_awaitable);
    co_await std::move(waiting);
}

}  // namespace nuvik::host
