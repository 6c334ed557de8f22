#pragma once
// A session source whose terminals the host can attach live, key by key:
// the keeper source (and a zmx source, which this host does not compose).
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Sources/SessionSource.hpp"
#include "TerminalInput/InteractiveTerminal.hpp"

namespace nuvik::host {

class InteractiveSource {
public:
    virtual ~InteractiveSource() = default;
    // Fails with stalePrompt when the session's terminal instance is not `instance`.
    virtual boost::asio::awaitable<SourceResult<std::shared_ptr<InteractiveTerminal>>> attach(std::string rawID,
                                                                                             UUID instance) = 0;
};

// The source as one that attaches terminals; null for every other source.
std::shared_ptr<InteractiveSource> interactiveSource(const std::shared_ptr<SessionSource>& source);

}  // namespace nuvik::host
