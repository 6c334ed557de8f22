#include "Serve/OpenSockets.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Serve/Finishes.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

OpenSockets::OpenSockets(asio::any_io_executor executor) : executor_(executor), strand_(asio::make_strand(executor)) {}

asio::awaitable<UUID> OpenSockets::opened(Writer writer) {
    auto registered = asio::co_spawn(
        strand_,
        [this, writer = std::move(writer)]() -> asio::awaitable<UUID> {
            auto id = UUID::random();
            auto close = [writer]() -> asio::awaitable<void> {
                try {
                    auto closing = writer(goingAway, stoppingReason);
                    co_await std::move(closing);
                } catch (...) {
                    // A socket that cannot be closed is already gone.
                }
            };
            if (closing_) asio::co_spawn(executor_, close, asio::detached);
            else closers_.emplace(id, std::move(close));
            co_return id;
        },
        asio::use_awaitable);
    co_return co_await std::move(registered);
}

asio::awaitable<void> OpenSockets::closed(UUID id) {
    auto forgotten = asio::co_spawn(
        strand_, [this, id]() -> asio::awaitable<void> { closers_.erase(id); co_return; }, asio::use_awaitable);
    co_await std::move(forgotten);
}

asio::awaitable<std::size_t> OpenSockets::count() {
    auto counted = asio::co_spawn(
        strand_, [this]() -> asio::awaitable<std::size_t> { co_return closers_.size(); }, asio::use_awaitable);
    co_return co_await std::move(counted);
}

asio::awaitable<void> OpenSockets::closeAll(std::chrono::steady_clock::duration within) {
    auto taken = asio::co_spawn(
        strand_,
        [this]() -> asio::awaitable<std::vector<AsyncAction>> {
            closing_ = true;
            std::vector<AsyncAction> actions;
            for (auto& [id, close] : closers_) actions.push_back(std::move(close));
            closers_.clear();
            co_return actions;
        },
        asio::use_awaitable);
    auto snapshot = co_await std::move(taken);
    AsyncAction closeEach = [snapshot = std::move(snapshot)]() mutable -> asio::awaitable<void> {
        auto all = whenAll(std::move(snapshot));
        co_await std::move(all);
    };
    auto bounded = finishes(within, std::move(closeEach));
    co_await std::move(bounded);
}

}  // namespace nuvik::host
