#pragma once
// A clock that measures durations and can sleep until an instant, so delays
// can be driven by tests without waiting.
#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace nuvik::host {

class DurationClock {
public:
    // Instants are durations since the clock's own origin.
    using Duration = std::chrono::nanoseconds;

    virtual ~DurationClock() = default;
    virtual Duration now() const = 0;
    // Completes once `deadline` has passed; throws when the awaiting task is
    // cancelled first.
    virtual boost::asio::awaitable<void> sleepUntil(Duration deadline) = 0;
};

// Keeps counting while the machine is suspended (CLOCK_BOOTTIME), so a delay
// that spans a suspend ends on time after resume.
class ContinuousClock final : public DurationClock {
public:
    Duration now() const override;
    boost::asio::awaitable<void> sleepUntil(Duration deadline) override;
};

}  // namespace nuvik::host
