#pragma once
// The Pi agent is seen twice: a terminal source finds Pi in a pane (a row one
// can type into), and the "pi" source reads Pi's own records (rows that know
// the real state and the transcript). The join folds the "pi" rows into the
// terminal row of the same conversation, matched by `agentSessionID`, and
// hides the duplicates. It runs on every merge, before the other joins, over
// all the stored rows by public session id.
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nuvik/session/SessionSummary.hpp"

namespace nuvik::host::PiHistoryJoin {

inline constexpr std::string_view piSourceID = "pi";

// Joins in place. `piHistoryRows`: the stored rows of the "pi" source.
// `hasRoute`: whether a public id has a route. Returns, for each terminal row
// that took over a Pi transcript, the public id of the "pi" row whose route
// now reads it.
std::map<std::string, std::string> join(std::map<std::string, SessionSummary>& rows,
                                        std::span<const SessionSummary> piHistoryRows,
                                        const std::function<bool(const std::string&)>& hasRoute);

// The same, rebuilding `transcriptRoutes` (public id to route) from `routes`.
template <class RouteMap>
void join(std::map<std::string, SessionSummary>& rows, std::span<const SessionSummary> piHistoryRows,
          const RouteMap& routes, RouteMap& transcriptRoutes) {
    transcriptRoutes.clear();
    auto pairs = join(rows, piHistoryRows, [&](const std::string& id) { return routes.find(id) != routes.end(); });
    for (const auto& [terminalID, piID] : pairs) transcriptRoutes.insert_or_assign(terminalID, routes.find(piID)->second);
}

// The same for the merge step that sees only the rows and the routes: the
// Pi history rows are the rows routed to the "pi" source.
template <class RouteMap>
void join(std::map<std::string, SessionSummary>& rows, const RouteMap& routes, RouteMap& transcriptRoutes) {
    std::vector<SessionSummary> piHistoryRows;
    for (const auto& [id, row] : rows) {
        auto route = routes.find(id);
        if (route != routes.end() && route->second.source && route->second.source->id() == piSourceID)
            piHistoryRows.push_back(row);
    }
    join(rows, std::span<const SessionSummary>(piHistoryRows), routes, transcriptRoutes);
}

}  // namespace nuvik::host::PiHistoryJoin
