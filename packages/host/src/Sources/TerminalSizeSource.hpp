#pragma once
// A source whose terminals a paired device may size to its own screen: the
// grant lasts as long as the grant object lives.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Sources/SessionSource.hpp"

namespace nuvik::host {

namespace SizeControlError {
inline WireError busy() {
    return WireError(WireErrorCode::refused, "Another pane controls the terminal size. Release it there first.");
}
inline WireError refused() {
    return WireError(WireErrorCode::refused, "Size control refused. Check the paired device and shell opt-in.");
}
inline WireError expired() {
    return WireError(WireErrorCode::stalePrompt, "Size control expired. Take control again.");
}
}  // namespace SizeControlError

class TerminalSizeGrant {
public:
    virtual ~TerminalSizeGrant() = default;
    // Callers pass 1 to 160 columns by 1 to 64 rows.
    virtual boost::asio::awaitable<SourceResult<void>> resize(int columns, int rows) = 0;
};

class TerminalSizeSource {
public:
    virtual ~TerminalSizeSource() = default;
    virtual boost::asio::awaitable<SourceResult<std::shared_ptr<TerminalSizeGrant>>> takeSize(std::string sessionID) = 0;
};

}  // namespace nuvik::host
