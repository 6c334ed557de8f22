#include "Streams/TranscriptReads.hpp"

#include <atomic>
#include <optional>
#include <typeinfo>

#include <boost/asio/strand.hpp>
#include <boost/core/demangle.hpp>

#include "Connection/ConnectionTask.hpp"
#include "Registry/SessionRegistry.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

// One waiting reader: the first result delivered is the one it gets.
struct TranscriptReads::Observer {
    std::shared_ptr<TaskEvent> done = std::make_shared<TaskEvent>();
    std::mutex mutex;
    std::optional<Result> result;

    void deliver(Result value) {
        {
            std::lock_guard lock(mutex);
            if (result) return;
            result = std::move(value);
        }
        done->complete();
    }
    Result taken() {
        std::lock_guard lock(mutex);
        return result ? *result : Result(Cancelled{});
    }
};

namespace {

// What the worker learned; read once it has ended.
struct WorkerState {
    std::mutex mutex;
    std::optional<TranscriptReads::Result> result;
};

TranscriptReads::Result failure(const SourceFailure& failure) {
    if (const auto* error = std::get_if<SourceError>(&failure)) {
        if (error->kind == SourceError::Kind::unknownSession) return TranscriptReads::Gone{};
        if (error->kind == SourceError::Kind::notSupported) return TranscriptReads::NotSupported{};
        return TranscriptReads::Failed{"SourceError"};
    }
    return TranscriptReads::Failed{"WireError"};
}

}  // namespace

asio::awaitable<TranscriptReads::Result> TranscriptReads::perform(std::string sessionID,
                                                                  std::shared_ptr<SessionRegistry> registry) {
    try {
        auto reading = registry->transcript(sessionID, readLimit);
        auto entries = co_await std::move(reading);
        if (!entries) co_return failure(entries.error());
        for (auto& entry : *entries) entry.text = WireLimits::truncate(entry.text, WireLimits::maxTextCharacters);
        co_return Entries{std::move(*entries)};
    } catch (const std::exception& error) {
        co_return Failed{boost::core::demangle(typeid(error).name())};
    }
}

asio::awaitable<TranscriptReads::Result> TranscriptReads::read(std::string sessionID,
                                                               std::shared_ptr<SessionRegistry> registry) {
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return Cancelled{};

    auto observer = std::make_shared<Observer>();
    std::uint64_t id = 0;
    std::optional<std::uint64_t> starting;
    std::shared_ptr<std::atomic<bool>> cancelled;
    {
        std::lock_guard lock(mutex_);
        id = nextID_++;
        auto [pending, inserted] = pending_.try_emplace(sessionID);
        if (inserted) {
            pending->second.generation = nextID_++;
            starting = pending->second.generation;
            cancelled = pending->second.cancelled;
        }
        pending->second.observers.emplace(id, observer);
    }

    if (starting) {
        const std::uint64_t generation = *starting;
        auto worker = std::make_shared<WorkerState>();
        auto self = shared_from_this();
        auto strand = asio::make_strand(registry->strand().get_inner_executor());
        auto task = ConnectionTask::spawn(
            strand,
            [sessionID, registry, worker]() -> asio::awaitable<void> {
                auto reading = perform(sessionID, registry);
                auto result = co_await std::move(reading);
                std::lock_guard lock(worker->mutex);
                worker->result = std::move(result);
            },
            [self, sessionID, generation, worker, cancelled] {
                std::optional<Result> result;
                {
                    std::lock_guard lock(worker->mutex);
                    result = std::move(worker->result);
                }
                // A read nobody waits for any more is cancelled, whatever it gave.
                if (*cancelled || !result) result = Cancelled{};
                self->finish(sessionID, generation, std::move(*result));
            });
        bool cancelNow = false;
        {
            std::lock_guard lock(mutex_);
            auto pending = pending_.find(sessionID);
            if (pending != pending_.end() && pending->second.generation == generation) {
                pending->second.worker = task;
                cancelNow = *cancelled;
            }
        }
        if (cancelNow) task->cancel();
    }

    std::weak_ptr<TranscriptReads> weak = weak_from_this();
    auto onCancel = [weak, sessionID, id, observer] {
        if (auto self = weak.lock()) self->remove(sessionID, id);
        observer->deliver(Cancelled{});
    };
    try {
        auto waiting = observer->done->wait(onCancel);
        co_await std::move(waiting);
    } catch (...) {
        onCancel();
    }
    co_return observer->taken();
}

void TranscriptReads::finish(const std::string& sessionID, std::uint64_t generation, Result result) {
    std::map<std::uint64_t, std::shared_ptr<Observer>> observers;
    {
        std::lock_guard lock(mutex_);
        auto pending = pending_.find(sessionID);
        if (pending == pending_.end() || pending->second.generation != generation) return;
        observers.swap(pending->second.observers);
        pending_.erase(pending);
    }
    for (auto& [id, observer] : observers) observer->deliver(result);
}

void TranscriptReads::remove(const std::string& sessionID, std::uint64_t observer) {
    std::shared_ptr<ConnectionTask> worker;
    {
        std::lock_guard lock(mutex_);
        auto pending = pending_.find(sessionID);
        if (pending == pending_.end()) return;
        if (pending->second.observers.erase(observer) == 0 || !pending->second.observers.empty()) return;
        // The entry stays until the worker ends, so a reader arriving
        // meanwhile joins the cancelled read.
        *pending->second.cancelled = true;
        worker = pending->second.worker;
    }
    if (worker) worker->cancel();
}

std::size_t TranscriptReads::pendingReads() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::size_t TranscriptReads::readers(const std::string& sessionID) const {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(sessionID);
    return found == pending_.end() ? 0 : found->second.observers.size();
}

}  // namespace nuvik::host
