#include "Connection/Outbox.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::size_t compactAfter = 256;

std::string key(std::string_view kind, std::string_view id) {
    std::string text(kind);
    text.push_back('\0');
    text.append(id);
    return text;
}

// A completion handler as a plain function: the value reaches the waiting
// coroutine on its own executor, never inside the caller's lock.
template <class T, class Handler> std::move_only_function<void(T)> resumer(Handler handler) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    return [handler = std::move(handler), work = std::move(work)](T value) mutable {
        auto target = work.get_executor();
        asio::post(target, [handler = std::move(handler), value = std::move(value)]() mutable {
            std::move(handler)(std::move(value));
        });
    };
}

}  // namespace

std::string_view Outbox::name(Ending ending) {
    switch (ending) {
    case Ending::finished: return "finished";
    case Ending::overflow: return "overflow";
    case Ending::stalled: return "stalled";
    }
    return "finished";
}

std::optional<Outbox::Coalescing> Outbox::coalescing(const ServerFrame& frame) {
    if (const auto* f = std::get_if<serverframe::screen>(&frame)) return Coalescing{key("screen", f->_0.sessionId), true};
    if (const auto* f = std::get_if<serverframe::transcript>(&frame))
        return Coalescing{key("transcript", f->sessionId), f->replace};
    if (const auto* f = std::get_if<serverframe::streamingText>(&frame))
        return Coalescing{key("streaming", f->_0.sessionId), true};
    if (std::holds_alternative<serverframe::earnings>(frame) ||
        std::holds_alternative<serverframe::earningsUnsupported>(frame))
        return Coalescing{"earnings", true};
    if (std::holds_alternative<serverframe::hostStatus>(frame)) return Coalescing{"hostStatus", true};
    if (std::holds_alternative<serverframe::sessionResources>(frame)) return Coalescing{"sessionResources", true};
    return std::nullopt;
}

std::optional<std::string> Outbox::encode(const ServerFrame& frame) {
    auto text = WireCoding::wireEncoder().encode(frame.withCompactPullRequests());
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::shared_ptr<Outbox> Outbox::make(Budget budget) { return std::make_shared<Outbox>(budget); }

Outbox::Outbox(Budget budget) : budget_(budget) {}

void Outbox::yield(const ServerFrame& frame, bool coalesce) {
    auto text = encode(frame);
    if (!text) return;
    std::optional<Coalescing> rule;
    if (coalesce) rule = coalescing(frame);
    Entry entry{std::move(*text), 0, std::nullopt};
    entry.bytes = static_cast<std::int64_t>(entry.text.size());
    if (rule) entry.key = rule->key;

    std::optional<ReaderResume> reader;
    std::optional<Taken> ended;
    {
        std::lock_guard lock(mutex_);
        if (ending_) return;
        if (entry.bytes > budget_.bytes) {
            ended = endLocked(Ending::overflow);
        } else if (reader_) {
            // Handed over at once: never queued, never counted.
            reader.emplace(std::move(*reader_));
            reader_.reset();
        } else {
            if (rule && rule->supersedes) removePending(rule->key);
            bytes_ += entry.bytes;
            queue_.push_back(std::move(entry));
            auto waiting = static_cast<std::int64_t>(queue_.size() - head_);
            if (bytes_ > budget_.bytes || waiting > budget_.frames) ended = endLocked(Ending::overflow);
        }
    }
    if (reader) (*reader)(std::move(entry.text));
    if (ended) resume(std::move(*ended), Ending::overflow);
}

asio::awaitable<std::optional<std::string>> Outbox::next() {
    auto cancellation = co_await asio::this_coro::cancellation_state;
    bool cancelled = cancellation.cancelled() != asio::cancellation_type::none;
    std::optional<std::string> ready;
    bool waits = true;
    {
        std::lock_guard lock(mutex_);
        if (auto entry = popFirst()) {
            ready = std::move(entry->text);
            waits = false;
        } else if (ending_ || cancelled) {
            waits = false;
        }
    }
    if (!waits) co_return ready;

    auto waiting = asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<std::string>)>(
        [this](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto resume = resumer<std::optional<std::string>>(std::move(handler));
            std::unique_lock lock(mutex_);
            // Things may have changed since the first look.
            if (auto entry = popFirst()) {
                lock.unlock();
                resume(std::move(entry->text));
                return;
            }
            if (ending_) {
                lock.unlock();
                resume(std::nullopt);
                return;
            }
            auto generation = ++readerGeneration_;
            reader_.emplace(std::move(resume));
            lock.unlock();
            if (slot.is_connected())
                slot.assign([weak = weak_from_this(), generation](asio::cancellation_type) {
                    if (auto self = weak.lock()) self->cancelReader(generation);
                });
        },
        asio::use_awaitable);
    auto text = co_await std::move(waiting);
    co_return text;
}

void Outbox::cancelReader(std::uint64_t generation) {
    std::optional<ReaderResume> reader;
    {
        std::lock_guard lock(mutex_);
        if (!reader_ || generation != readerGeneration_) return;
        reader.emplace(std::move(*reader_));
        reader_.reset();
    }
    (*reader)(std::nullopt);
}

void Outbox::end(Ending ending) {
    Taken taken;
    {
        std::lock_guard lock(mutex_);
        if (ending_) return;
        taken = endLocked(ending);
    }
    resume(std::move(taken), ending);
}

asio::awaitable<Outbox::Ending> Outbox::ended() {
    {
        std::lock_guard lock(mutex_);
        if (ending_) co_return *ending_;
    }
    auto waiting = asio::async_initiate<const asio::use_awaitable_t<>&, void(Ending)>(
        [this](auto handler) {
            auto resume = resumer<Ending>(std::move(handler));
            std::unique_lock lock(mutex_);
            if (ending_) {
                auto ending = *ending_;
                lock.unlock();
                resume(ending);
                return;
            }
            endWaiters_.push_back(std::move(resume));
        },
        asio::use_awaitable);
    auto ending = co_await std::move(waiting);
    co_return ending;
}

std::optional<Outbox::Ending> Outbox::ending() const {
    std::lock_guard lock(mutex_);
    return ending_;
}

std::int64_t Outbox::waitingFrames() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(queue_.size() - head_);
}

std::int64_t Outbox::waitingBytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

bool Outbox::hasReader() const {
    std::lock_guard lock(mutex_);
    return reader_.has_value();
}

void Outbox::removePending(const std::string& key) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
    std::erase_if(queue_, [&](const Entry& entry) {
        if (entry.key != key) return false;
        bytes_ -= entry.bytes;
        return true;
    });
}

std::optional<Outbox::Entry> Outbox::popFirst() {
    if (head_ == queue_.size()) return std::nullopt;
    Entry entry = std::move(queue_[head_]);
    ++head_;
    bytes_ -= entry.bytes;
    if (head_ == queue_.size()) {
        queue_.clear();
        head_ = 0;
    } else if (head_ >= compactAfter && queue_.size() <= 2 * head_) {
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    return entry;
}

Outbox::Taken Outbox::endLocked(Ending ending) {
    ending_ = ending;
    if (ending != Ending::finished) {
        queue_.clear();
        head_ = 0;
        bytes_ = 0;
    }
    Taken taken;
    if (reader_) {
        taken.reader.emplace(std::move(*reader_));
        reader_.reset();
    }
    taken.endWaiters.swap(endWaiters_);
    return taken;
}

void Outbox::resume(Taken taken, Ending ending) {
    if (taken.reader) (*taken.reader)(std::nullopt);
    for (auto& waiter : taken.endWaiters) waiter(ending);
}

}  // namespace nuvik::host
