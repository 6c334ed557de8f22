#pragma once
// The body and the answer of POST /cli/targets: where in a catalog folder or
// worktree an agent can be started.
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/start/StartOptions.hpp"

namespace nuvik::host::LocalCommand {

struct TargetsRequest {
    std::string path;
    bool operator==(const TargetsRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(TargetsRequest, (), (path))
NUVIK_WIRE_CODABLE(TargetsRequest);

struct Targets {
    std::string repoId;
    std::vector<StartTarget> targets;
    bool operator==(const Targets&) const = default;
};
BOOST_DESCRIBE_STRUCT(Targets, (), (repoId, targets))
NUVIK_WIRE_CODABLE(Targets);

}  // namespace nuvik::host::LocalCommand
