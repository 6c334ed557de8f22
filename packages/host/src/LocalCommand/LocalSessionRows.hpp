#pragma once
// Session rows for the command line, made from the registry's sessions.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "LocalCommand/SessionRow.hpp"
#include "nuvik/session/SessionSummary.hpp"

namespace nuvik::host {

class SessionRegistry;

namespace LocalCommand {

// The argument vector attaching a terminal to a public session id, or none.
using AttachLookup =
    std::function<boost::asio::awaitable<std::optional<std::vector<std::string>>>(std::string sessionID)>;

// Asks the registry for the session's route, then its source when that can
// attach terminals. Never fails: an unknown session has nothing to attach.
AttachLookup registryAttach(std::shared_ptr<SessionRegistry> registry);

// The row of one session; the attach command is asked now.
boost::asio::awaitable<SessionRow> sessionRow(SessionSummary session, AttachLookup attach);

// Every session's row, sorted by id.
boost::asio::awaitable<std::vector<SessionRow>> sessionRows(std::shared_ptr<SessionRegistry> registry);

}  // namespace LocalCommand
}  // namespace nuvik::host
