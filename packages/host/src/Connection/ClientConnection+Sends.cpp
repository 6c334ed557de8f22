#include <array>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Connection/ClientConnection.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

using SendOutcome = ClientConnection::SendOutcome;

asio::awaitable<SendOutcome> attemptSend(ClientConnection::SendOperation send, std::string text) {
    try {
        auto sending = send(std::move(text));
        co_await std::move(sending);
    } catch (...) {
        co_return SendOutcome::failed;
    }
    co_return SendOutcome::sent;
}

asio::awaitable<SendOutcome> deadline(std::shared_ptr<DurationClock> clock, DurationClock::Duration timeout) {
    try {
        auto sleeping = clock->sleepUntil(clock->now() + timeout);
        co_await std::move(sleeping);
    } catch (...) {
        co_return SendOutcome::failed;
    }
    co_return SendOutcome::stalled;
}

}  // namespace

asio::awaitable<ClientConnection::SendOutcome> ClientConnection::sendWithin(DurationClock::Duration timeout,
                                                                           std::shared_ptr<DurationClock> clock,
                                                                           std::string text, SendOperation send) {
    auto executor = co_await asio::this_coro::executor;
    auto sending = asio::co_spawn(executor, attemptSend(std::move(send), std::move(text)), asio::deferred);
    auto timing = asio::co_spawn(executor, deadline(std::move(clock), timeout), asio::deferred);
    // The first to finish decides; the other is cancelled and awaited.
    auto group = asio::experimental::make_parallel_group(std::move(sending), std::move(timing));
    auto racing = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto [order, sendError, sent, timerError, timed] = co_await std::move(racing);
    if (order[0] == 0) co_return sendError ? SendOutcome::failed : sent;
    co_return timerError ? SendOutcome::failed : timed;
}

}  // namespace nuvik::host
