#pragma once
// A sliding-window limit on events per key: at most `limit` accepted events
// within any `window`. A plain value; its owner serialises access.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "KeepAwake/DurationClock.hpp"

namespace nuvik::host {

class RateLimiter {
public:
    // Instants of a monotonic clock (DurationClock::now()).
    using Instant = DurationClock::Duration;
    using Duration = DurationClock::Duration;

    RateLimiter(int limit, Duration window);

    // Whether one more event for `key` is allowed at `now`; an allowed event
    // is recorded, a refused one is not (so refusals never extend the wait).
    bool allow(std::string_view key, Instant now);

    int limit() const { return limit_; }
    Duration window() const { return window_; }
    // Keys holding events that may still count; for tests of the sweep.
    std::size_t keyCount() const { return events_.size(); }

private:
    void sweep(Instant now);

    int limit_;
    Duration window_;
    std::map<std::string, std::vector<Instant>, std::less<>> events_;
    // Keys come from clients (session ids): once the map has grown past this
    // size, keys whose events all expired are dropped.
    std::size_t sweepAt_ = minimumSweep;
    static constexpr std::size_t minimumSweep = 64;
};

}  // namespace nuvik::host
