#include "KeepAwake/KeepAwakeController.hpp"

#include <algorithm>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "KeepAwake/SessionFeed.hpp"
#include "Registry/SessionRegistry.hpp"
#include "nuvik/frames/ServerFrame.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

AssertionSlot::~AssertionSlot() { release(); }

bool AssertionSlot::acquire(std::string_view reason) {
    {
        std::lock_guard lock(mutex_);
        if (activeID_) return true;
    }
    auto id = backend_->acquire(reason);
    if (!id) return false;
    bool surplus = false;
    {
        std::lock_guard lock(mutex_);
        if (activeID_)
            surplus = true;
        else
            activeID_ = id;
    }
    // Two acquisitions raced: keep one assertion only.
    if (surplus) backend_->release(*id);
    return true;
}

void AssertionSlot::release() {
    std::optional<std::uint32_t> id;
    {
        std::lock_guard lock(mutex_);
        id.swap(activeID_);
    }
    if (id) backend_->release(*id);
}

bool AssertionSlot::isHeld() const {
    std::lock_guard lock(mutex_);
    return activeID_.has_value();
}

KeepAwakeController::KeepAwakeController(asio::any_io_executor executor, KeepAwakeMode mode,
                                         std::shared_ptr<PowerAssertionBackend> backend, Duration releaseDebounce,
                                         std::shared_ptr<DurationClock> clock, OnActiveChange onActiveChange,
                                         asio::any_io_executor blocking)
    : strand_(asio::make_strand(executor)),
      blocking_(std::move(blocking)),
      slot_(std::make_shared<AssertionSlot>(std::move(backend))),
      clock_(std::move(clock)),
      releaseDebounce_(releaseDebounce),
      onActiveChange_(std::move(onActiveChange)),
      mode_(mode) {}

std::shared_ptr<KeepAwakeController> KeepAwakeController::make(asio::any_io_executor executor, KeepAwakeMode mode,
                                                                std::shared_ptr<PowerAssertionBackend> backend,
                                                                Duration releaseDebounce,
                                                                std::shared_ptr<DurationClock> clock,
                                                                OnActiveChange onActiveChange,
                                                                asio::any_io_executor blocking) {
    return std::make_shared<KeepAwakeController>(std::move(executor), mode, std::move(backend), releaseDebounce,
                                                 std::move(clock), std::move(onActiveChange), std::move(blocking));
}

// Runs `f` on the strand, keeping the controller alive while it runs.
template <class F> auto KeepAwakeController::onStrand(F f) {
    return asio::co_spawn(strand_, [self = shared_from_this(), f = std::move(f)]() mutable { return f(); },
                          asio::use_awaitable);
}

asio::awaitable<void> KeepAwakeController::start(std::shared_ptr<SessionFeed> feed) {
    auto op = onStrand([this, feed]() -> asio::awaitable<void> {
        if (isShutDown_ || started_) co_return;
        started_ = true;
        if (!feed) {
            auto deciding = reconcile();
            co_await std::move(deciding);
            co_return;
        }
        auto connecting = feed->connect(std::nullopt);
        SessionSubscription subscription = co_await std::move(connecting);
        if (isShutDown_) {
            auto leaving = feed->disconnect(subscription.id);
            co_await std::move(leaving);
            co_return;
        }
        subscription_ = Subscription{feed, subscription.id};
        for (const auto& frame : subscription.initial) {
            auto handling = handleFrame(frame);
            co_await std::move(handling);
        }
        auto deciding = reconcile();
        co_await std::move(deciding);
        if (isShutDown_) co_return;
        startReading(subscription.stream);
    });
    co_await std::move(op);
}

asio::awaitable<void> KeepAwakeController::start(std::shared_ptr<SessionRegistry> registry) {
    auto op = start(std::dynamic_pointer_cast<SessionFeed>(registry));
    co_await std::move(op);
}

void KeepAwakeController::startReading(std::shared_ptr<SessionFrameStream> stream) {
    if (!stream) return;
    auto signal = std::make_shared<asio::cancellation_signal>();
    subscriptionTask_ = signal;
    std::weak_ptr<KeepAwakeController> weak = weak_from_this();
    asio::co_spawn(
        strand_,
        [weak, stream, signal]() -> asio::awaitable<void> {
            try {
                for (;;) {
                    auto reading = stream->next();
                    std::optional<ServerFrame> frame = co_await std::move(reading);
                    if (!frame) co_return;
                    auto self = weak.lock();
                    if (!self) continue;  // gone: the frame is dropped
                    auto handling = self->handleFrame(*frame);
                    co_await std::move(handling);
                }
            } catch (...) {
                // Cancelled at shutdown, or the stream failed: the last decision stands.
            }
        },
        asio::bind_cancellation_slot(signal->slot(), asio::detached));
}

asio::awaitable<void> KeepAwakeController::setMode(KeepAwakeMode mode) {
    auto op = onStrand([this, mode]() -> asio::awaitable<void> {
        if (isShutDown_) co_return;
        mode_ = mode;
        auto deciding = reconcile();
        co_await std::move(deciding);
    });
    co_await std::move(op);
}

asio::awaitable<void> KeepAwakeController::setWorkingSessionCount(int count) {
    auto op = onStrand([this, count]() -> asio::awaitable<void> {
        if (isShutDown_) co_return;
        workingSessionCount_ = std::max(count, 0);
        auto deciding = reconcile();
        co_await std::move(deciding);
    });
    co_await std::move(op);
}

asio::awaitable<void> KeepAwakeController::handle(ServerFrame frame) {
    auto op = onStrand([this, frame = std::move(frame)]() -> asio::awaitable<void> {
        auto handling = handleFrame(frame);
        co_await std::move(handling);
    });
    co_await std::move(op);
}

asio::awaitable<KeepAwakeMode> KeepAwakeController::mode() {
    auto op = onStrand([this]() -> asio::awaitable<KeepAwakeMode> { co_return mode_; });
    co_return co_await std::move(op);
}

asio::awaitable<int> KeepAwakeController::workingSessionCount() {
    auto op = onStrand([this]() -> asio::awaitable<int> { co_return workingSessionCount_; });
    co_return co_await std::move(op);
}

asio::awaitable<void> KeepAwakeController::handleFrame(const ServerFrame& frame) {
    if (isShutDown_) co_return;
    if (auto* snapshot = std::get_if<serverframe::snapshot>(&frame)) {
        states_.clear();
        // A repeated id keeps the state of its later row.
        for (const auto& session : snapshot->sessions) states_.insert_or_assign(session.id, session.state);
    } else if (auto* updated = std::get_if<serverframe::sessionUpdated>(&frame)) {
        states_.insert_or_assign(updated->session.id, updated->session.state);
    } else if (auto* removed = std::get_if<serverframe::sessionRemoved>(&frame)) {
        states_.erase(removed->id);
    } else {
        co_return;
    }
    workingSessionCount_ = static_cast<int>(std::count_if(states_.begin(), states_.end(), [](const auto& entry) {
        return std::holds_alternative<SessionStateWorking>(entry.second);
    }));
    auto deciding = reconcile();
    co_await std::move(deciding);
}

asio::awaitable<void> KeepAwakeController::reconcile() {
    if (isShutDown_) co_return;
    bool reports = false;
    // A backend call may suspend this decision while another one runs; deciding
    // again afterwards leaves the slot as the newest state asks.
    for (;;) {
        auto decision = ++decisions_;
        auto deciding = decideOnce();
        reports = co_await std::move(deciding);
        if (isShutDown_) {
            // An acquisition that finished after shutdown must not outlive it.
            auto releasing = releaseSlot();
            co_await std::move(releasing);
            co_return;
        }
        if (decision == decisions_) break;
    }
    if (reports) {
        auto reporting = report();
        co_await std::move(reporting);
    }
}

asio::awaitable<bool> KeepAwakeController::decideOnce() {
    const bool working = workingSessionCount_ > 0;
    if (mode_ == KeepAwakeMode::off) {
        cancelRelease();
        auto releasing = releaseSlot();
        co_await std::move(releasing);
        co_return true;
    }
    if (mode_ == KeepAwakeMode::always || working) {
        cancelRelease();
        auto acquiring = acquireSlot();
        co_await std::move(acquiring);
        co_return true;
    }
    if (!slot_->isHeld()) {
        cancelRelease();
        co_return true;
    }
    if (releaseDebounce_ <= Duration::zero()) {
        cancelRelease();
        auto releasing = releaseSlot();
        co_await std::move(releasing);
        co_return true;
    }
    // A pending release keeps running from when it started.
    if (!releaseTask_) startDelayedRelease();
    co_return false;
}

asio::awaitable<void> KeepAwakeController::report() {
    const bool active = slot_->isHeld();
    if (lastReportedActive_ == active) co_return;
    // Set before the await, so each change is told once even if another
    // decision runs while the callback does.
    lastReportedActive_ = active;
    if (!onActiveChange_) co_return;
    try {
        auto telling = onActiveChange_(active);
        co_await std::move(telling);
    } catch (...) {
        // The listener's failure does not change what is held.
    }
}

asio::awaitable<void> KeepAwakeController::acquireSlot() {
    if (!blocking_) {
        slot_->acquire(assertionReason);
        co_return;
    }
    auto op = asio::co_spawn(
        blocking_,
        [slot = slot_]() -> asio::awaitable<void> {
            slot->acquire(assertionReason);
            co_return;
        },
        asio::use_awaitable);
    co_await std::move(op);
}

asio::awaitable<void> KeepAwakeController::releaseSlot() {
    if (!blocking_) {
        slot_->release();
        co_return;
    }
    auto op = asio::co_spawn(
        blocking_,
        [slot = slot_]() -> asio::awaitable<void> {
            slot->release();
            co_return;
        },
        asio::use_awaitable);
    co_await std::move(op);
}

void KeepAwakeController::cancelRelease() {
    if (!releaseTask_) return;
    releaseTask_->signal->emit(asio::cancellation_type::all);
    releaseTask_.reset();
}

void KeepAwakeController::startDelayedRelease() {
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto generation = ++releaseGeneration_;
    releaseTask_ = PendingRelease{signal, generation};
    // The deadline is fixed now, however late the task gets to sleep.
    auto deadline = clock_->now() + releaseDebounce_;
    std::weak_ptr<KeepAwakeController> weak = weak_from_this();
    asio::co_spawn(
        strand_,
        [weak, clock = clock_, deadline, generation, signal]() -> asio::awaitable<void> {
            try {
                auto sleeping = clock->sleepUntil(deadline);
                co_await std::move(sleeping);
            } catch (...) {
                co_return;  // cancelled
            }
            auto self = weak.lock();
            if (!self) co_return;
            auto finishing = self->finishDebouncedRelease(generation);
            co_await std::move(finishing);
        },
        asio::bind_cancellation_slot(signal->slot(), asio::detached));
}

asio::awaitable<void> KeepAwakeController::finishDebouncedRelease(std::uint64_t generation) {
    // A release that was cancelled or replaced meanwhile does nothing.
    if (!releaseTask_ || releaseTask_->generation != generation) co_return;
    releaseTask_.reset();
    if (isShutDown_ || mode_ != KeepAwakeMode::whileWorking || workingSessionCount_ != 0) co_return;
    auto releasing = releaseSlot();
    co_await std::move(releasing);
    auto reporting = report();
    co_await std::move(reporting);
}

asio::awaitable<void> KeepAwakeController::shutdown() {
    auto op = onStrand([this]() -> asio::awaitable<void> {
        isShutDown_ = true;
        if (subscriptionTask_) {
            subscriptionTask_->emit(asio::cancellation_type::all);
            subscriptionTask_.reset();
        }
        cancelRelease();
        auto releasing = releaseSlot();
        co_await std::move(releasing);
        if (subscription_) {
            auto subscription = std::move(*subscription_);
            subscription_.reset();
            auto leaving = subscription.feed->disconnect(subscription.id);
            co_await std::move(leaving);
        }
        auto again = releaseSlot();
        co_await std::move(again);
        auto reporting = report();
        co_await std::move(reporting);
    });
    co_await std::move(op);
}

}  // namespace nuvik::host
