#pragma once
// A session source that can attach a terminal to one of its sessions, as the
// command line offers for each session it lists.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace nuvik::host {

class TerminalAttachSource {
public:
    virtual ~TerminalAttachSource() = default;
    // The argument vector to run, by the source's own id of the session;
    // none when this session cannot be attached.
    virtual boost::asio::awaitable<std::optional<std::vector<std::string>>> attachCommand(std::string sessionID) = 0;
};

}  // namespace nuvik::host
