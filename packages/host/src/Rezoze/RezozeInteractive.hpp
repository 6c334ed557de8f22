#pragma once
// A keyboard grant on one keeper: typed bytes go to its terminal, screens
// are read on demand. Closing it (or dropping it) gives the grant back.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Rezoze/RezozeDirectory.hpp"
#include "Rezoze/RezozeScreen.hpp"
#include "Sources/SessionSource.hpp"
#include "nuvik/terminal/InteractiveTerminal.hpp"

namespace nuvik::host {

class RezozeInteractive {
public:
    static constexpr std::size_t maxInput = 8'192;

    RezozeInteractive(RezozeHandle handle, RezozeDirectory directory, RezozeDirectory::Endpoint endpoint,
                      std::string name, bool notices);

    // 1 to 8,192 bytes, sent in one frame; the keeper does not answer.
    SourceResult<void> input(std::string_view bytes);
    // The current grid; drops a checked grid.
    boost::asio::awaitable<SourceResult<TerminalGrid>> screen();
    // True when the screen may have changed before the deadline.
    boost::asio::awaitable<SourceResult<bool>> change(RezozeScreen::Clock::time_point until);
    // The screen text for the input checks: present without text when the
    // grid is outside the interactive limits or not UTF-8.
    boost::asio::awaitable<SourceResult<std::optional<std::string>>> inputScreen();
    // The grid the last inputScreen() read, at most once.
    std::optional<TerminalGrid> consumeCheckedGrid();
    void close();

private:
    SourceResult<void> sendFrame(std::string_view frame);
    boost::asio::awaitable<SourceResult<TerminalGrid>> readGrid();

    RezozeHandle handle_;
    RezozeDirectory directory_;
    RezozeDirectory::Endpoint endpoint_;
    std::string name_;
    bool notices_;
    std::mutex mutex_;
    std::optional<TerminalGrid> checkedGrid_;
};

}  // namespace nuvik::host
