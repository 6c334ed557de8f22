#pragma once
// Key sheets: who receives a session's key-sheet input, the offer a row
// shows as its `keyboardRevision`, and the capability of a source to name
// and prove that recipient.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Broadcast/BroadcastProcess.hpp"
#include "Sources/SessionSource.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host {

// A proven foreground process: it leads its terminal's foreground group.
struct SheetForeground {
    std::int32_t pid = 0;
    std::int32_t tty = 0;  // device number of its controlling terminal
    std::uint64_t seconds = 0;
    std::uint64_t micros = 0;
    std::string image;  // executable path

    bool operator==(const SheetForeground&) const = default;

    // `pid` (leading the foreground group of its terminal, this user's, not
    // stopped) sharing the terminal that `terminalPID` controls; none otherwise.
    static std::optional<SheetForeground> prove(std::int32_t pid, std::int32_t terminalPID);
};

// Equal only when every field is: a restarted or replaced program, another
// agent session or terminal instance all make another recipient.
struct SheetRecipient {
    std::optional<std::string> nativeID;  // the agent's own session id
    std::optional<UUID> shell;            // the terminal instance input must reach
    std::optional<BroadcastProcess> process;
    std::optional<SheetForeground> foreground;

    bool operator==(const SheetRecipient&) const = default;
};

// A key sheet offered on a row, for as long as the same source object finds
// an equal recipient.
struct SheetOffer {
    const SessionSource* source = nullptr;  // identity only, never called through
    SheetRecipient recipient;
    UUID revision{};
};

// A source that can name its sessions' key-sheet recipients; none of these fail
// but the screen read.
class TerminalSheetSource {
public:
    virtual ~TerminalSheetSource() = default;
    // As of the latest discovery.
    virtual boost::asio::awaitable<std::optional<SheetRecipient>> sheetRecipient(std::string rawID) = 0;
    // The screen for the input check; none when there is nothing to read.
    virtual boost::asio::awaitable<SourceResult<std::optional<std::string>>> sheetScreen(std::string rawID) = 0;
    // Read again, live, right before input is written.
    virtual boost::asio::awaitable<std::optional<SheetRecipient>> currentSheetRecipient(std::string rawID) {
        auto asking = sheetRecipient(std::move(rawID));
        co_return co_await std::move(asking);
    }
};

// The source as one offering key sheets (its own conformance, or the tmux
// source's); null for every other source.
std::shared_ptr<TerminalSheetSource> terminalSheetSource(const std::shared_ptr<SessionSource>& source);

}  // namespace nuvik::host
