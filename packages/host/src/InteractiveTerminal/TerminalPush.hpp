#pragma once
// The push mode of the interactive terminal channel: a strict exchange of
// tickets that feels live. Typed input is answered once its echo shows (or
// a short window passed); an empty turn is held until the screen changes,
// the park time runs out or the client types again; a grid travels only when
// it differs from the last one sent.
//
// run() must be awaited on a strand: the inbox wakes its waiters there.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "InteractiveTerminal/TerminalInbox.hpp"
#include "Sources/SessionSource.hpp"
#include "TerminalInput/InteractiveTerminal.hpp"
#include "nuvik/terminal/InteractiveTerminal.hpp"

namespace nuvik::host {

// The pacing of a push channel.
struct TerminalPushTiming {
    // Longest wait for typed input to show on the screen.
    std::chrono::steady_clock::duration echo = std::chrono::milliseconds(16);
    // Least time between two screen reads while a turn is parked.
    std::chrono::steady_clock::duration spacing = std::chrono::milliseconds(16);
    // Longest hold of an empty turn.
    std::chrono::steady_clock::duration park = std::chrono::seconds(1);
};

class TerminalPush {
public:
    using Clock = std::chrono::steady_clock;
    using Check = std::function<boost::asio::awaitable<SourceResult<void>>(TerminalTurn turn)>;
    using Send = std::function<boost::asio::awaitable<SourceResult<void>>(TerminalUpdate update)>;

    using Timing = TerminalPushTiming;

    TerminalPush(std::shared_ptr<InteractiveTerminal> terminal, std::shared_ptr<TerminalInbox> inbox, Check check,
                 Send send, Timing timing = {});

    // Succeeds only when the task was cancelled between two turns; every
    // other end is a failure. A wait interrupted by cancellation throws.
    boost::asio::awaitable<SourceResult<void>> run();

private:
    enum class Event { changed, idle, wake };
    struct Park {
        Event event = Event::idle;
        std::optional<TerminalGrid> grid;
    };
    using Operation = std::function<boost::asio::awaitable<SourceResult<Event>>()>;

    boost::asio::awaitable<SourceResult<std::optional<TerminalGrid>>> echo(const TerminalGrid& last,
                                                                          Clock::time_point& taken);
    boost::asio::awaitable<SourceResult<Park>> park(const TerminalGrid& last, Clock::time_point& taken);
    boost::asio::awaitable<SourceResult<Event>> raceWake(Operation operation);
    // Sends an update with a fresh ticket, which becomes the last one.
    boost::asio::awaitable<SourceResult<void>> sendUpdate(std::optional<TerminalGrid> grid, bool wake);

    std::shared_ptr<InteractiveTerminal> terminal_;
    std::shared_ptr<TerminalInbox> inbox_;
    Check check_;
    Send send_;
    Timing timing_;
    // State of one run.
    UUID lastTicket_{};
    TerminalGrid lastGrid_;
};

}  // namespace nuvik::host
