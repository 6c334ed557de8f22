#include "Registry/SessionRegistry.hpp"
#include "TerminalInput/TerminalInputCheck.hpp"

namespace nuvik::host {

SourceResult<void> SessionRegistry::writeUnprompted(const std::string& sessionID,
                                                    const std::function<SourceResult<void>()>& write) const {
    std::lock_guard lock(unpromptedMutex_);
    if (!unpromptedSessions_.contains(sessionID)) return std::unexpected(SourceFailure(TerminalInputCheck::unavailable));
    return write();
}

}  // namespace nuvik::host
