#pragma once
// What the local command routes of the hook socket reach in the host.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "LocalCommand/LocalCommandFailure.hpp"
#include "LocalCommand/LocalTargets.hpp"
#include "nuvik/start/StartSessionRequest.hpp"
#include "nuvik/settings/KeepAwakeMode.hpp"
#include "nuvik/start/StartSessionResult.hpp"

namespace nuvik::host {

class SessionRegistry;
class KeepAwakeController;

// A start asked from the command line: the device id is "local-cli" and the
// caller is local.
struct LocalStart {
    StartSessionRequest request;
    std::optional<std::string> parentSessionId;
    std::string requestId;
    std::string deviceId;
};

struct LocalCommandServices {
    // The start targets of a folder or worktree of the repository catalog.
    using Targets =
        std::function<boost::asio::awaitable<std::expected<LocalCommand::Targets, LocalCommand::Failure>>(std::string path)>;
    // Never fails: a refused start comes back in the result's error.
    using Start = std::function<boost::asio::awaitable<StartSessionResult>(LocalStart start)>;

    std::shared_ptr<SessionRegistry> registry;
    // Told a new keep-awake mode at once; none: the mode is only stored.
    std::shared_ptr<KeepAwakeController> keepAwake;
    // Stores and applies a keep-awake mode through the live settings, so they
    // never push an older mode back; the failure's diagnostic, if any. None:
    // config.json is written here and `keepAwake` told.
    using SetKeepAwake = std::function<boost::asio::awaitable<std::optional<std::string>>(KeepAwakeMode mode)>;
    SetKeepAwake setKeepAwake;
    // None: this host has no repository catalog, so it knows no folder.
    Targets targets;
    // None: this host cannot start sessions.
    Start start;
};

}  // namespace nuvik::host
