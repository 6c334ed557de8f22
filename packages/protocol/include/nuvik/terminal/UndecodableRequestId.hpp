#pragma once
// The request identifier of a client message that failed to decode, so the
// host can still answer it with an error that echoes the identifier.
#include <optional>
#include <string>
#include <string_view>

namespace nuvik {

// None for messages over the frame limit (not parsed), for text that is not
// JSON, and unless the top level is an object with exactly one member whose
// value is an object holding a non-empty "requestId" string. The result is
// that string's first 128 characters. Never fails.
std::optional<std::string> requestIdInUndecodable(std::string_view bytes);

}  // namespace nuvik
