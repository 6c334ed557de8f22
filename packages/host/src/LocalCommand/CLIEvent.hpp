#pragma once
// One line of GET /cli/events.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "LocalCommand/CLIEventKind.hpp"
#include "LocalCommand/SessionRow.hpp"
#include "nuvik/WireCoding.hpp"

namespace nuvik::host::LocalCommand {

struct CLIEvent {
    std::uint64_t seq = 0;  // of the registry frame behind the event
    CLIEventKind type = CLIEventKind::sessionAdded;
    Date timestamp{};
    std::string sessionId;
    std::optional<std::string> previousState;
    std::optional<std::string> state;
    std::optional<SessionRow> session;

    bool operator==(const CLIEvent&) const = default;
};
BOOST_DESCRIBE_STRUCT(CLIEvent, (), (seq, type, timestamp, sessionId, previousState, state, session))
NUVIK_WIRE_CODABLE(CLIEvent);

}  // namespace nuvik::host::LocalCommand
