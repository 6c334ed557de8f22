#pragma once
// The host's answer to a start or resume request.
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik {

struct StartSessionResult {
    std::string requestId;
    std::optional<std::string> sessionId;
    std::optional<std::string> cwd;
    // Present exactly when the start failed; a failed start has no session or folder.
    std::optional<WireError> error;

    bool operator==(const StartSessionResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(StartSessionResult, (), (requestId, sessionId, cwd, error))
NUVIK_WIRE_CODABLE(StartSessionResult);

}  // namespace nuvik
