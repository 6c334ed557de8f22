#include "LocalCommand/LocalSessionRows.hpp"

#include <algorithm>

#include "LocalCommand/LocalCommandText.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Sources/TerminalAttachSource.hpp"

namespace nuvik::host::LocalCommand {
namespace asio = boost::asio;

namespace {

asio::awaitable<std::optional<std::vector<std::string>>> attachThrough(std::shared_ptr<SessionRegistry> registry,
                                                                       std::string sessionID) {
    auto routing = registry->route(std::move(sessionID), SessionCapabilities{});
    auto route = co_await std::move(routing);
    if (!route) co_return std::nullopt;
    auto attachable = std::dynamic_pointer_cast<TerminalAttachSource>(route->source);
    if (!attachable) co_return std::nullopt;
    auto asking = attachable->attachCommand(route->rawID);
    co_return co_await std::move(asking);
}

}  // namespace

AttachLookup registryAttach(std::shared_ptr<SessionRegistry> registry) {
    return [registry](std::string sessionID) { return attachThrough(registry, std::move(sessionID)); };
}

asio::awaitable<SessionRow> sessionRow(SessionSummary session, AttachLookup attach) {
    SessionRow row;
    row.id = session.id;
    row.title = plain(session.title);
    row.agent = session.agent;
    row.state = state(session.state);
    row.source = session.source;
    row.cwd = session.cwd;
    row.branch = session.branch;
    row.parentSessionId = session.parentSessionId;
    if (attach) {
        auto asking = attach(session.id);
        row.attach = co_await std::move(asking);
    }
    co_return row;
}

asio::awaitable<std::vector<SessionRow>> sessionRows(std::shared_ptr<SessionRegistry> registry) {
    auto listing = registry->sessions();
    std::vector<SessionSummary> sessions = co_await std::move(listing);
    const AttachLookup attach = registryAttach(registry);
    std::vector<SessionRow> rows;
    rows.reserve(sessions.size());
    for (auto& session : sessions) {
        auto making = sessionRow(std::move(session), attach);
        rows.push_back(co_await std::move(making));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const SessionRow& a, const SessionRow& b) { return a.id < b.id; });
    co_return rows;
}

}  // namespace nuvik::host::LocalCommand
