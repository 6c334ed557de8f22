#pragma once
// The body of POST /cli/start: an agent to start in a catalog folder.
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/start/StartAgent.hpp"

namespace nuvik::host::LocalCommand {

struct CLIStartRequest {
    std::string requestId;
    std::string path;
    std::optional<std::string> newBranch;
    StartAgent agent = StartAgent::claude;
    std::string brief;
    // Without it the host takes the first target of the folder.
    std::optional<std::string> target;
    std::optional<std::string> parentSessionId;

    bool operator==(const CLIStartRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(CLIStartRequest, (), (requestId, path, newBranch, agent, brief, target, parentSessionId))
NUVIK_WIRE_CODABLE(CLIStartRequest);

}  // namespace nuvik::host::LocalCommand
