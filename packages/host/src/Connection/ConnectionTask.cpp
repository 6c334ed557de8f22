#include "Connection/ConnectionTask.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvik::host {
namespace asio = boost::asio;

void TaskEvent::complete() {
    std::vector<std::move_only_function<void()>> waiters;
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        done_ = true;
        waiters.swap(waiters_);
    }
    for (auto& waiter : waiters) waiter();
}

bool TaskEvent::isComplete() const {
    std::lock_guard lock(mutex_);
    return done_;
}

asio::awaitable<void> TaskEvent::wait(std::function<void()> onCancel) {
    if (isComplete()) co_return;
    auto waiting = asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this, &onCancel](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            std::move_only_function<void()> resume = [handler = std::move(handler),
                                                      work = std::move(work)]() mutable {
                auto target = work.get_executor();
                asio::post(target, std::move(handler));
            };
            if (onCancel && slot.is_connected())
                slot.assign([onCancel = std::move(onCancel)](asio::cancellation_type) { onCancel(); });
            std::unique_lock lock(mutex_);
            if (done_) {
                lock.unlock();
                resume();
                return;
            }
            waiters_.push_back(std::move(resume));
        },
        asio::use_awaitable);
    co_await std::move(waiting);
}

std::shared_ptr<ConnectionTask> ConnectionTask::spawn(const ConnectionStrand& strand, Body body,
                                                      std::function<void()> onFinish) {
    auto task = std::make_shared<ConnectionTask>(strand);
    asio::co_spawn(strand, [body = std::move(body)]() { return body(); },
                   asio::bind_cancellation_slot(task->signal_.slot(),
                                                [task, onFinish = std::move(onFinish)](std::exception_ptr) {
                                                    task->finished_->complete();
                                                    if (onFinish) onFinish();
                                                }));
    return task;
}

void ConnectionTask::cancel() {
    asio::dispatch(strand_, [self = shared_from_this()] { self->signal_.emit(asio::cancellation_type::all); });
}

asio::awaitable<void> ConnectionTask::finished(std::function<void()> onCancel) {
    auto waiting = finished_->wait(std::move(onCancel));
    co_await std::move(waiting);
}

}  // namespace nuvik::host
