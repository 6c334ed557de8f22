#pragma once
// The wake-up of a terminal source. Each stream buffers at most one element:
// any number of signals between two reads of a consumer arrive as one, and
// `signal()` never waits for a consumer. Elements carry no data; a consumer
// treats each as "look at this source again", never as a count.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

namespace nuvik::host {

class ChangeStream {
public:
    // Completes with success once an element is there (at once when one is
    // pending), or with operation_aborted when the wait is cancelled through
    // the handler's cancellation slot. One wait at a time: a second
    // concurrent wait completes with already_started. The handler runs on its
    // associated executor, never inside `signal()`.
    template <class CompletionToken>
    auto next(CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code)>(
            Initiation{state_}, token);
    }

    // Takes the pending element if there is one, without waiting.
    bool tryNext();

private:
    friend class ChangeSignal;
    using Waiter = std::move_only_function<void(boost::system::error_code)>;

    struct State {
        std::mutex mutex;
        bool pending = false;
        Waiter waiter;

        // One element in; replaces an unread one.
        void yield();
        void cancelWait();
    };

    struct Initiation {
        std::shared_ptr<State> state;

        template <class Handler>
        void operator()(Handler&& handler) const {
            using boost::system::error_code;
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            auto executor = boost::asio::get_associated_executor(handler);
            auto work = boost::asio::make_work_guard(executor);
            // Completion always goes through the handler's executor; the slot
            // is cleared there, where the consumer's cancellations come from.
            Waiter waiter = [handler = std::forward<Handler>(handler), work = std::move(work),
                             slot](error_code ec) mutable {
                auto target = work.get_executor();
                boost::asio::post(target, [handler = std::move(handler), slot, ec]() mutable {
                    if (slot.is_connected()) slot.clear();
                    std::move(handler)(ec);
                });
            };
            std::unique_lock lock(state->mutex);
            if (state->waiter) {
                lock.unlock();
                waiter(boost::asio::error::already_started);
                return;
            }
            if (state->pending) {
                state->pending = false;
                lock.unlock();
                waiter(error_code{});
                return;
            }
            // Assigned before the waiter is visible, so no completion can
            // clear the slot while it is being filled.
            if (slot.is_connected()) {
                std::weak_ptr<State> weak = state;
                slot.assign([weak](boost::asio::cancellation_type) {
                    if (auto strong = weak.lock()) strong->cancelWait();
                });
            }
            state->waiter = std::move(waiter);
        }
    };

    explicit ChangeStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

class ChangeSignal {
public:
    ChangeSignal() = default;
    ChangeSignal(const ChangeSignal&) = delete;
    ChangeSignal& operator=(const ChangeSignal&) = delete;

    // A new stream that receives the signals after this call. Any thread.
    ChangeStream stream();
    // Wakes every stream handed out so far. Any thread; never blocks on a
    // consumer, and a consumer woken here may call back into this object.
    void signal();
    // How many of its streams have a consumer waiting now.
    std::size_t waitingConsumers() const;

private:
    // Streams whose consumers stopped reading stay here; yielding to them is
    // harmless.
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ChangeStream::State>> continuations_;
};

}  // namespace nuvik::host
