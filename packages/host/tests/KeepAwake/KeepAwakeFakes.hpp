#pragma once
// Test doubles for the keep-awake controller: a backend that records what it
// was asked, a clock moved by hand, and a session feed driven by the test.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "KeepAwake/DurationClock.hpp"
#include "KeepAwake/PowerAssertionBackend.hpp"
#include "KeepAwake/SessionFeed.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host::testing {

class RecordingBackend final : public PowerAssertionBackend {
public:
    std::optional<std::uint32_t> acquire(std::string_view reason) override {
        std::lock_guard lock(mutex_);
        reasons_.emplace_back(reason);
        if (refuses_) {
            events_.push_back("refused");
            return std::nullopt;
        }
        auto id = nextID_++;
        events_.push_back("acquire " + std::to_string(id));
        return id;
    }
    void release(std::uint32_t id) override {
        std::lock_guard lock(mutex_);
        events_.push_back("release " + std::to_string(id));
    }
    void setRefuses(bool refuses) {
        std::lock_guard lock(mutex_);
        refuses_ = refuses;
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> reasons() const {
        std::lock_guard lock(mutex_);
        return reasons_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_, reasons_;
    std::uint32_t nextID_ = 1;
    bool refuses_ = false;
};

class ManualClock final : public DurationClock {
public:
    Duration now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    boost::asio::awaitable<void> sleepUntil(Duration deadline) override {
        namespace asio = boost::asio;
        auto executor = co_await asio::this_coro::executor;
        auto sleeper = std::make_shared<Sleeper>();
        sleeper->deadline = deadline;
        sleeper->timer = std::make_shared<asio::steady_timer>(executor, std::chrono::steady_clock::time_point::max());
        {
            std::lock_guard lock(mutex_);
            if (deadline <= now_) co_return;
            sleepers_.push_back(sleeper);
        }
        boost::system::error_code ec;
        auto waiting = sleeper->timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(waiting);
        {
            std::lock_guard lock(mutex_);
            std::erase(sleepers_, sleeper);
        }
        if (!sleeper->fired) throw boost::system::system_error(asio::error::operation_aborted);
    }

    // Moves time on and wakes every sleeper whose deadline has come.
    void advance(Duration by) {
        std::lock_guard lock(mutex_);
        now_ += by;
        for (auto& sleeper : sleepers_)
            if (sleeper->deadline <= now_ && !sleeper->fired.exchange(true))
                boost::asio::post(sleeper->timer->get_executor(), [timer = sleeper->timer] { timer->cancel(); });
    }

    std::size_t sleeping() const {
        std::lock_guard lock(mutex_);
        return sleepers_.size();
    }
    // Sleepers woken by the last advance that have not finished waking yet.
    std::size_t waking() const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(sleepers_.begin(), sleepers_.end(), [this](const auto& s) { return s->deadline <= now_; }));
    }

private:
    struct Sleeper {
        Duration deadline{};
        std::shared_ptr<boost::asio::steady_timer> timer;
        std::atomic<bool> fired{false};
    };
    mutable std::mutex mutex_;
    Duration now_{std::chrono::hours(1)};
    std::vector<std::shared_ptr<Sleeper>> sleepers_;
};

class FakeSessionFeed : public SessionFeed {
public:
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, ServerFrame)>;

    FakeSessionFeed(boost::asio::any_io_executor executor, std::vector<ServerFrame> initial)
        : initial_(std::move(initial)), stream_(std::make_shared<Stream>(executor)) {}

    boost::asio::awaitable<SessionSubscription> connect(std::optional<std::uint64_t> lastSeq) override {
        events_.add(lastSeq ? "connect " + std::to_string(*lastSeq) : "connect");
        co_return SessionSubscription{initial_, stream_, id_};
    }
    boost::asio::awaitable<void> disconnect(UUID id) override {
        events_.add(id == id_ ? "disconnect" : "disconnect unknown");
        stream_->channel.close();
        co_return;
    }
    bool push(ServerFrame frame) { return stream_->channel.try_send(boost::system::error_code{}, std::move(frame)); }
    std::vector<std::string> events() const { return events_.events(); }

private:
    struct Stream : SessionFrameStream {
        explicit Stream(boost::asio::any_io_executor executor) : channel(executor, 64) {}
        boost::asio::awaitable<std::optional<ServerFrame>> next() override {
            boost::system::error_code ec;
            auto receiving = channel.async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            ServerFrame frame = co_await std::move(receiving);
            if (ec) co_return std::nullopt;
            co_return frame;
        }
        Channel channel;
    };
    std::vector<ServerFrame> initial_;
    std::shared_ptr<Stream> stream_;
    UUID id_ = UUID::random();
    EventLog events_;
};

}  // namespace nuvik::host::testing
