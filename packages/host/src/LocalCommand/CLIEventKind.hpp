#pragma once
// What one line of the host's event stream reports about a session.
#include <optional>
#include <string_view>

#include "nuvik/WireCoding.hpp"

namespace nuvik::host::LocalCommand {

enum class CLIEventKind {
    sessionAdded,    // "session_added": first seen by this stream
    sessionUpdated,  // "session_updated": changed, same state text
    stateChanged,    // "state_changed": its state text differs
    sessionRemoved,  // "session_removed"
};
NUVIK_WIRE_RAW_ENUM_CODABLE(CLIEventKind);

}  // namespace nuvik::host::LocalCommand
