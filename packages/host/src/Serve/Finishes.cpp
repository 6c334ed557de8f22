#include "Serve/Finishes.hpp"

#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

// A one-shot answer: whoever takes the handler out of the slot resumes it.
template <class... Args> class OneShot {
public:
    using Handler = asio::any_completion_handler<void(Args...)>;

    OneShot(asio::any_io_executor executor, Handler handler) : executor_(std::move(executor)), slot_(std::move(handler)) {}

    void resume(Args... values) {
        std::optional<Handler> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(slot_);
        }
        if (!taken) return;
        asio::post(executor_, [h = std::move(*taken), values...]() mutable { std::move(h)(values...); });
    }

private:
    asio::any_io_executor executor_;
    std::mutex mutex_;
    std::optional<Handler> slot_;
};

}  // namespace

asio::awaitable<bool> finishes(std::chrono::steady_clock::duration within, AsyncAction operation) {
    auto executor = co_await asio::this_coro::executor;
    // Every coroutine argument is built in a statement of its own: temporaries
    // that live across a co_await are destroyed twice by g++ 12.
    auto waited = asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
        [executor, within, operation = std::move(operation)](auto handler) mutable {
            // Take everything out of the captures first: once the handler has
            // moved on, this lambda's storage may already be gone.
            auto ex = executor;
            auto limit = within;
            auto op = std::move(operation);
            auto answer = std::make_shared<OneShot<bool>>(ex, std::move(handler));
            auto timer = std::make_shared<asio::steady_timer>(ex, limit);
            timer->async_wait([answer, timer](boost::system::error_code) { answer->resume(false); });
            asio::co_spawn(ex, [op = std::move(op)]() -> asio::awaitable<void> {
                auto operated = op();
                co_await std::move(operated);
            },
                           [answer](std::exception_ptr) { answer->resume(true); });
        },
        asio::use_awaitable);
    co_return co_await std::move(waited);
}

asio::awaitable<void> whenAll(std::vector<AsyncAction> actions) {
    if (actions.empty()) co_return;
    auto executor = co_await asio::this_coro::executor;
    auto all = asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [executor, actions = std::move(actions)](auto handler) mutable {
            struct Countdown {
                std::mutex mutex;
                std::size_t left;
                std::shared_ptr<OneShot<>> done;
            };
            auto ex = executor;
            auto pending = std::move(actions);
            auto countdown = std::make_shared<Countdown>();
            countdown->left = pending.size();
            countdown->done = std::make_shared<OneShot<>>(ex, std::move(handler));
            for (auto& action : pending) {
                asio::co_spawn(ex, [action = std::move(action)]() -> asio::awaitable<void> {
                    auto acted = action();
                    co_await std::move(acted);
                },
                               [countdown](std::exception_ptr) {
                                   bool last;
                                   {
                                       std::lock_guard lock(countdown->mutex);
                                       last = --countdown->left == 0;
                                   }
                                   if (last) countdown->done->resume();
                               });
            }
        },
        asio::use_awaitable);
    co_await std::move(all);
}

}  // namespace nuvik::host
