#pragma once
// Per session, which device types which live draft and exactly what the
// host has typed into the prompt for it, plus the one edit or submission
// being typed now. In memory only; every operation runs under one lock and
// none waits on anything else.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Connection/RateLimiter.hpp"
#include "KeepAwake/DurationClock.hpp"
#include "nuvik/drafts/LiveDraft.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

class LiveDraftStore {
public:
    // Instants of a monotonic clock.
    using Instant = DurationClock::Duration;

    struct Entry {
        std::string device;
        UUID draft;
        UUID instance;
        std::uint64_t seq = 0;
        std::string typed;
        Instant lastUsed{};
        bool operator==(const Entry&) const = default;
    };
    struct Plan {
        LiveDraftEdit edit;
        std::string typed;  // the prompt once the edit is applied
        bool operator==(const Plan&) const = default;
    };
    // How a live edit ended: its keys reached the terminal (or there were
    // none), none did, or some may have.
    enum class Outcome { applied, notApplied, lost };

    static constexpr std::chrono::hours entryLifetime{12};
    static constexpr std::size_t maxEntries = 256;
    static constexpr std::chrono::seconds otherDeviceHold{60};
    static constexpr std::int64_t maxInsert = 200;
    static constexpr int editLimit = 20;
    static constexpr std::chrono::seconds editWindow{2};

    // Reserves the session for one edit and plans it from what was typed.
    std::expected<Plan, WireError> begin(const LiveDraft& draft, const std::string& device, const std::string& session,
                                         Instant now);
    // Ends the reservation of begin() and records what the prompt now holds.
    void finish(const std::string& session, const LiveDraft& draft, Outcome outcome, Instant now);
    // Reserves the session for a submission; the text typed for this draft
    // by this device into this instance, if any.
    std::expected<std::optional<std::string>, WireError> beginSubmit(const LiveDraft& draft, const std::string& device,
                                                                     const std::string& session, Instant now);
    // Ends the submission; `remaining` is what the prompt still holds.
    void endSubmit(const std::string& session, const LiveDraft& draft, std::optional<std::string> remaining,
                   Instant now);
    void forget(const std::string& device);

    std::optional<Entry> entry(const std::string& session) const;
    bool isReserved(const std::string& session) const;

private:
    struct Reservation {
        std::string device;
        UUID draft;
        std::uint64_t seq = 0;
        std::optional<Plan> plan;  // none for a submission
    };

    void prune(Instant now);

    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::map<std::string, Reservation> reserved_;
    RateLimiter limiter_{editLimit, std::chrono::duration_cast<RateLimiter::Duration>(editWindow)};
};

}  // namespace nuvik::host
