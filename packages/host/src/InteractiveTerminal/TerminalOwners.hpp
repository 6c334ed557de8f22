#pragma once
// Who may type into which terminal over the interactive channel: the terminal
// windows devices announced on their session sockets (with the sessions whose
// screens each socket follows) and the short input grants of the channels.
// A channel gets a grant only for a session its own device's window follows,
// only while no other pane of that window and no other channel on the same
// terminal instance holds a live one, and loses it after 5 seconds without a
// turn. One per server; operations run one at a time and never suspend.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "Connection/RateLimiter.hpp"
#include "Sources/SessionSource.hpp"
#include "nuvik/coding/WireValues.hpp"
#include "nuvik/terminal/InteractiveTerminal.hpp"

namespace nuvik::host {

class InteractiveTerminal;

class TerminalOwners {
public:
    using Clock = std::chrono::steady_clock;
    using Instant = Clock::time_point;
    // Writes a turn's bytes into the terminal under the terminal input check.
    using Write = std::function<SourceResult<void>(std::string_view bytes, InteractiveTerminal& terminal)>;

    static constexpr auto grantLifetime = std::chrono::seconds(5);
    static constexpr std::size_t inputLimit = TerminalTurn::inputLimit;
    static constexpr int turnsPerSecond = 120;

    static const WireError inputLimitReached;
    static constexpr std::string_view anotherPane = "Another pane controls terminal input.";

    struct Window {
        std::string device;
        UUID nonce{};
        std::set<std::string> sessions;
    };

    struct Grant {
        TerminalSelection selection;
        UUID connection{};
        Instant lastTurn{};
        RateLimiter limiter{turnsPerSecond, std::chrono::seconds(1)};
    };

    void open(std::string device, UUID connection, UUID window);
    void close(UUID connection);
    void observe(UUID connection, const std::string& session, bool enabled);
    // The lease, or stalePrompt (no such window following the session) or
    // readOnly (another live grant on the window or the instance).
    SourceResult<UUID> take(const TerminalSelection& selection, const std::string& device, Instant now);
    // Renews the grant, then writes non-empty bytes with `write`.
    SourceResult<void> turn(UUID lease, std::string_view bytes, InteractiveTerminal& terminal, Instant now,
                            const Write& write);
    void release(UUID lease);

    // For tests and diagnostics.
    std::size_t windowCount() const;
    std::size_t grantCount() const;

private:
    static bool isLive(const Grant& grant, Instant now) { return now - grant.lastTurn < grantLifetime; }
    void dropGrantsOf(UUID connection);

    mutable std::mutex mutex_;
    std::map<UUID, Window> windows_;
    std::map<UUID, Grant> grants_;
};

// One polling step for terminals that cannot signal changes: sleeps 4 ms or
// until the deadline, whichever comes first; true while the deadline is
// still ahead. Throws when the waiting task is cancelled.
boost::asio::awaitable<bool> pollChange(std::chrono::steady_clock::time_point deadline);

}  // namespace nuvik::host
