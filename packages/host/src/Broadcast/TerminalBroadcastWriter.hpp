#pragma once
// How a broadcast is typed into one terminal: paste into an empty input
// line, wait, check the recipient again, then submit only the exact text.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "KeepAwake/DurationClock.hpp"
#include "Sources/SessionSource.hpp"

namespace nuvik::host {

struct TerminalBroadcastWriter {
    using Step = std::function<boost::asio::awaitable<SourceResult<void>>(std::string text)>;
    using Ready = std::function<boost::asio::awaitable<bool>()>;

    // Fails with noSessionInput true when it typed nothing.
    Step pasteIfEmpty;
    Step submitIfExact;
    DurationClock::Duration delay{};
    // The clock of the delay; the continuous clock when none.
    std::shared_ptr<DurationClock> clock;

    static WireError changed();
    static WireError needsAttention();

    // No dialog and no working line on the screen (escape sequences ignored).
    static bool permitsInput(std::string_view screen);

    // Every failure is a refusal: "changed" while nothing was typed,
    // "needs attention" once the paste may have begun.
    boost::asio::awaitable<SourceResult<void>> send(std::string text, Ready ready) const;
};

}  // namespace nuvik::host
