#pragma once
// A live terminal the host types into and reads screens from (a keeper or zmx
// terminal). Shared between tasks.
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Sources/SessionSource.hpp"
#include "nuvik/terminal/InteractiveTerminal.hpp"

namespace nuvik::host {

class InteractiveTerminal {
public:
    virtual ~InteractiveTerminal() = default;

    // Writes the bytes in order before returning; must not suspend or call
    // into the registry (it runs under the registry's unprompted-set lock).
    virtual SourceResult<void> input(std::string bytes) = 0;
    virtual boost::asio::awaitable<SourceResult<TerminalGrid>> screen() = 0;
    // True when the wait ended before the deadline.
    virtual boost::asio::awaitable<SourceResult<bool>> change(std::chrono::steady_clock::time_point until) = 0;
    // Outer none: this terminal has no screen of its own (ask the source);
    // inner none: the screen could not be read as text.
    virtual boost::asio::awaitable<SourceResult<std::optional<std::optional<std::string>>>> inputScreen() = 0;
    // The grid the last inputScreen() read, handed out once.
    virtual std::optional<TerminalGrid> consumeCheckedGrid() = 0;
};

}  // namespace nuvik::host
