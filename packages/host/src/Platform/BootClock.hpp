#pragma once
// A monotonic clock that keeps counting while the computer is suspended, so a
// pause that spans a suspend is not stretched by the time spent asleep.
#include <algorithm>
#include <chrono>

#include <time.h>

#include <boost/asio/basic_waitable_timer.hpp>

namespace nuvik::host {

struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept {
        timespec ts{};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
};

// The reactor waits on a clock that stops during a suspend; waking at least
// once a second notices a deadline that passed while the machine slept.
struct BootClockWaits {
    static BootClock::duration to_wait_duration(const BootClock::duration& d) {
        return std::min<BootClock::duration>(d, std::chrono::seconds(1));
    }
    static BootClock::duration to_wait_duration(const BootClock::time_point& t) {
        return to_wait_duration(t - BootClock::now());
    }
};

using BootTimer = boost::asio::basic_waitable_timer<BootClock, BootClockWaits>;

}  // namespace nuvik::host
