#pragma once
// Who may answer a session's permission request: the source that shows the
// prompt, the broker that holds it, or nobody.
#include <memory>
#include <string>
#include <variant>

namespace nuvik::host {

class SessionSource;

namespace permissionowner {
// The session's source shows the prompt and answers it itself, by its own id.
struct source {
    std::shared_ptr<SessionSource> sessionSource;
    std::string rawID;
    bool operator==(const source&) const = default;
};
// The permission broker holds the request and answers it.
struct broker {
    bool operator==(const broker&) const = default;
};
// Not the session's open prompt, or a prompt no client can answer.
struct stale {
    bool operator==(const stale&) const = default;
};
// No published session has that id.
struct unknownSession {
    bool operator==(const unknownSession&) const = default;
};
}  // namespace permissionowner

using PermissionOwner = std::variant<permissionowner::source, permissionowner::broker, permissionowner::stale,
                                     permissionowner::unknownSession>;

}  // namespace nuvik::host
