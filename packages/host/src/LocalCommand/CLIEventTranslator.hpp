#pragma once
// Turns the registry's session frames into the command line's events for one
// stream, telling added, updated and state-changed sessions apart by the
// state text this stream last reported for each.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "LocalCommand/CLIEvent.hpp"
#include "LocalCommand/LocalSessionRows.hpp"
#include "nuvik/frames/ServerFrame.hpp"

namespace nuvik::host::LocalCommand {

class CLIEventTranslator {
public:
    using Clock = std::function<Date()>;

    CLIEventTranslator(AttachLookup attach, Clock now) : attach_(std::move(attach)), now_(std::move(now)) {}

    // The events of one frame, all stamped with one reading of the clock. A
    // snapshot always updates the states; `emitSnapshot` decides whether it
    // also reports its sessions, sorted by id.
    boost::asio::awaitable<std::vector<CLIEvent>> events(ServerFrame frame, bool emitSnapshot);

private:
    AttachLookup attach_;
    Clock now_;
    std::map<std::string, std::string> states_;
};

}  // namespace nuvik::host::LocalCommand
