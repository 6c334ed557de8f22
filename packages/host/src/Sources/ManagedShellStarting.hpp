#pragma once
// A session source that can start a plain shell it then keeps (the keeper
// source). The start service finds it among the registry's sources.
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Sources/SessionSource.hpp"

namespace nuvik::host {

struct ManagedShellStart {
    std::string shell;      // the shell the client asked for, as the source names it
    std::string cwd;        // an existing folder
    std::string deviceId;
    std::string requestId;
};

// A saved session the user asked to resume, by the revision of its offer.
struct ManagedShellResume {
    std::string session;  // the saved session's name in the source
    std::string revision;
    std::string deviceId;
    std::string requestId;
    // Whether the device may still do it (it is still paired), asked under the session's lock.
    std::function<boost::asio::awaitable<bool>()> authorized;
};

class ManagedShellStarting {
public:
    virtual ~ManagedShellStarting() = default;
    // The shell this source would start now, or none when it cannot start one.
    virtual boost::asio::awaitable<std::optional<std::string>> availableShell() = 0;
    // Starts the shell under the source's launch lock, without queueing behind
    // another launch, and waits until the source lists it. The new session's
    // name in the source (without the source id), or notSupported
    // "Managed shell start is unavailable." when it cannot start one now.
    virtual boost::asio::awaitable<SourceResult<std::string>> startManagedShell(ManagedShellStart start) = 0;
    // Starts a saved session again in a new managed shell; the new session's
    // name in the source. The caller audits the request.
    virtual boost::asio::awaitable<SourceResult<std::string>> resumeSavedSession(ManagedShellResume resume) {
        (void)resume;
        co_return std::unexpected(SourceFailure(WireError(WireErrorCode::notSupported, "Managed shell start is unavailable.")));
    }
};

}  // namespace nuvik::host
