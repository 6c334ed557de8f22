#pragma once
// The inbox extras of a session row: latest activity, a line on what the
// session is doing, and the pull request of its branch.
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/repos/PullRequestBadge.hpp"

namespace nuvik {

struct InboxRow {
    std::optional<Date> lastActivityAt;
    // Whoever sets it cuts it first with WireLimits::truncate to
    // WireLimits::maxActivityCharacters.
    std::optional<std::string> activityLine;
    std::optional<PullRequestBadge> pullRequest;

    // All three absent; an empty activity line still counts as present.
    bool isEmpty() const { return !lastActivityAt && !activityLine && !pullRequest; }

    bool operator==(const InboxRow&) const = default;
};
BOOST_DESCRIBE_STRUCT(InboxRow, (), (lastActivityAt, activityLine, pullRequest))
NUVIK_WIRE_CODABLE(InboxRow);

}  // namespace nuvik
