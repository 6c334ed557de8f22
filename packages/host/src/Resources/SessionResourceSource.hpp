#pragma once
// The sampler behind the session-resources side stream: while anybody is
// subscribed, it samples the process trees of all sessions at an interval
// and hands every sample to each subscriber; once the last one leaves, it
// stops and forgets what it measured. It also answers whether a session
// listens on a local TCP port.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>

#include "KeepAwake/DurationClock.hpp"
#include "Resources/ResourceSampler.hpp"
#include "nuvik/resources/SessionResources.hpp"

namespace nuvik::host {

// One subscriber's samples: only the newest unread one is kept.
class SessionResourceStream {
public:
    explicit SessionResourceStream(boost::asio::any_io_executor executor);
    // The next sample; none once finished and drained. Throws when the
    // awaiting task is cancelled.
    boost::asio::awaitable<std::optional<SessionResources>> next();
    void yield(SessionResources resources);
    void finish();

private:
    std::mutex mutex_;
    std::optional<SessionResources> pending_;
    bool finished_ = false;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

struct SessionResourceSubscription {
    UUID id;
    std::optional<SessionResources> current;
    std::shared_ptr<SessionResourceStream> stream;
};

class SessionResourceSource : public std::enable_shared_from_this<SessionResourceSource> {
public:
    using Duration = DurationClock::Duration;
    using Roots = std::function<boost::asio::awaitable<ResourceSampler::Roots>()>;
    using Now = std::function<Date()>;

    static constexpr std::size_t maxSessions = 500;
    static constexpr std::chrono::milliseconds portScanBudget{150};

    // The kernel operations of a sample.
    struct Kernel {
        std::function<ResourceSampler::Table()> table;
        std::function<ProcessReading(std::int32_t)> read;
        std::function<std::vector<ListeningPort>(std::int32_t)> ports;
        // This machine's /proc, ports with the dev-server filter on.
        static Kernel system();
    };

    // `now` empty: the system clock.
    static std::shared_ptr<SessionResourceSource> make(boost::asio::any_io_executor executor, Duration interval,
                                                       Roots roots, std::shared_ptr<DurationClock> clock,
                                                       Kernel kernel = Kernel::system(), Now now = {});
    SessionResourceSource(boost::asio::any_io_executor executor, Duration interval, Roots roots,
                          std::shared_ptr<DurationClock> clock, Kernel kernel, Now now);

    // The first subscriber starts the sampling, which takes its first sample at once.
    boost::asio::awaitable<SessionResourceSubscription> subscribe();
    // Ends that subscriber's stream; the last one leaving stops the sampling.
    boost::asio::awaitable<void> unsubscribe(UUID id);
    // Whether the session (any session without an id) listens on the port;
    // samples afresh unless the latest sample already shows it.
    boost::asio::awaitable<bool> isAdvertising(std::int64_t port, std::optional<std::string> sessionId);

    // For tests and diagnostics.
    boost::asio::awaitable<bool> isSampling();
    boost::asio::awaitable<std::optional<SessionResources>> latest();

private:
    template <class T, class F> boost::asio::awaitable<T> onStrand(F body);
    void startLoop();
    void stopLoop();
    // `generation`: the loop's; a sample whose loop was stopped while it
    // waited for the roots is dropped. None: a port test's sample.
    boost::asio::awaitable<void> sampleOnce(std::optional<std::uint64_t> generation);
    static bool matchesPort(const std::optional<SessionResources>& resources, std::int64_t port,
                            const std::optional<std::string>& sessionId);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    Duration interval_;
    Roots roots_;
    std::shared_ptr<DurationClock> clock_;
    Kernel kernel_;
    Now now_;
    ResourceSampler sampler_;
    std::map<UUID, std::shared_ptr<SessionResourceStream>> subscribers_;
    std::shared_ptr<boost::asio::cancellation_signal> loop_;
    std::uint64_t generation_ = 0;
    std::optional<SessionResources> latest_;
};

}  // namespace nuvik::host
