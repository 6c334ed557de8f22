#pragma once
// One agent session as the command line lists it, in the rows of
// /cli/sessions and in the events of /cli/events.
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik::host::LocalCommand {

struct SessionRow {
    std::string id;
    std::string title;
    std::string agent;
    std::string state;
    std::string source;
    std::optional<std::string> cwd;
    std::optional<std::string> branch;
    std::optional<std::string> parentSessionId;
    // Present only when the session's source can attach a terminal.
    std::optional<std::vector<std::string>> attach;

    bool operator==(const SessionRow&) const = default;
};
BOOST_DESCRIBE_STRUCT(SessionRow, (), (id, title, agent, state, source, cwd, branch, parentSessionId, attach))
NUVIK_WIRE_CODABLE(SessionRow);

}  // namespace nuvik::host::LocalCommand
