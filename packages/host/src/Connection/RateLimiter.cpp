#include "Connection/RateLimiter.hpp"

#include <algorithm>
#include <utility>

namespace nuvik::host {

RateLimiter::RateLimiter(int limit, Duration window) : limit_(limit), window_(window) {}

bool RateLimiter::allow(std::string_view key, Instant now) {
    auto found = events_.find(key);
    if (found == events_.end()) found = events_.emplace(std::string(key), std::vector<Instant>{}).first;
    auto& instants = found->second;
    // An instant exactly one window old no longer counts; one in the future still does.
    std::erase_if(instants, [&](Instant at) { return now - at >= window_; });
    bool allowed = std::cmp_less(instants.size(), limit_);
    if (allowed) instants.push_back(now);
    if (events_.size() > sweepAt_) sweep(now);
    return allowed;
}

// Dropping a key whose events all expired changes no answer: it behaves as a
// new key would.
void RateLimiter::sweep(Instant now) {
    std::erase_if(events_, [&](const auto& entry) {
        return std::all_of(entry.second.begin(), entry.second.end(),
                           [&](Instant at) { return now - at >= window_; });
    });
    sweepAt_ = std::max(minimumSweep, events_.size() * 2);
}

}  // namespace nuvik::host
