#pragma once
// What is known about the pull request of a session's branch: the badge of
// the session stream and the detail shown with a worktree's changes.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

struct PullRequestCheck {
    // Shared with PullRequestCICheck.
    enum class State { passing, failing, pending, skipped, unknown };
    BOOST_DESCRIBE_NESTED_ENUM(State, passing, failing, pending, skipped, unknown)

    std::string name;
    State state = State::unknown;
    bool operator==(const PullRequestCheck&) const = default;
};
BOOST_DESCRIBE_STRUCT(PullRequestCheck, (), (name, state))
NUVIK_WIRE_RAW_ENUM_CODABLE(PullRequestCheck::State);
NUVIK_WIRE_CODABLE(PullRequestCheck);

// One check run inside a badge.
struct PullRequestCICheck {
    std::string name;
    PullRequestCheck::State state = PullRequestCheck::State::unknown;
    std::optional<double> durationSeconds;
    std::optional<std::string> url;
    bool operator==(const PullRequestCICheck&) const = default;
};
BOOST_DESCRIBE_STRUCT(PullRequestCICheck, (), (name, state, durationSeconds, url))
NUVIK_WIRE_CODABLE(PullRequestCICheck);

struct PullRequestMetadata {
    enum class ReviewDecision { approved, changesRequested, reviewRequired, unknown };
    BOOST_DESCRIBE_NESTED_ENUM(ReviewDecision, approved, changesRequested, reviewRequired, unknown)

    std::optional<std::string> body;
    std::optional<bool> bodyTruncated;  // body was cut to its byte limit
    std::optional<std::vector<std::string>> labels;
    std::optional<std::string> author;
    std::optional<std::string> baseBranch;
    std::optional<std::string> headBranch;
    std::optional<ReviewDecision> reviewDecision;
    bool operator==(const PullRequestMetadata&) const = default;
};
BOOST_DESCRIBE_STRUCT(PullRequestMetadata, (),
                      (body, bodyTruncated, labels, author, baseBranch, headBranch, reviewDecision))
NUVIK_WIRE_RAW_ENUM_CODABLE(PullRequestMetadata::ReviewDecision);
NUVIK_WIRE_CODABLE(PullRequestMetadata);

struct PullRequestBadge {
    enum class State { open, draft, merged, closed, unknown };
    BOOST_DESCRIBE_NESTED_ENUM(State, open, draft, merged, closed, unknown)
    // Rolled-up state of all checks; see PullRequestChecks::rollup.
    enum class Checks { passing, failing, pending, unknown };
    BOOST_DESCRIBE_NESTED_ENUM(Checks, passing, failing, pending, unknown)

    std::int64_t number = 0;
    State state = State::unknown;
    std::optional<Checks> checks;
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<std::int64_t> failingCount;
    std::optional<std::vector<PullRequestCICheck>> checkRuns;
    std::optional<PullRequestMetadata> metadata;
    // True on a compacted copy: checkRuns and metadata can be requested.
    std::optional<bool> detailsAvailable;
    bool operator==(const PullRequestBadge&) const = default;
};
BOOST_DESCRIBE_STRUCT(PullRequestBadge, (),
                      (number, state, checks, url, title, failingCount, checkRuns, metadata, detailsAvailable))
NUVIK_WIRE_RAW_ENUM_CODABLE(PullRequestBadge::State);
NUVIK_WIRE_RAW_ENUM_CODABLE(PullRequestBadge::Checks);
NUVIK_WIRE_CODABLE(PullRequestBadge);

// The session-stream copy of a badge: no check runs, no metadata, and
// detailsAvailable set so a client knows to ask for them. Texts are not cut.
PullRequestBadge compactPullRequest(PullRequestBadge badge);

// The pull request of a worktree, as shown with its changes.
struct PullRequestDetail {
    std::int64_t number = 0;
    std::string title;
    PullRequestBadge::State state = PullRequestBadge::State::unknown;
    std::optional<PullRequestBadge::Checks> checks;
    std::vector<PullRequestCheck> checkRuns;  // always written, also when empty
    std::optional<std::string> baseBranch;
    std::optional<std::string> url;
    bool operator==(const PullRequestDetail&) const = default;
};
BOOST_DESCRIBE_STRUCT(PullRequestDetail, (), (number, title, state, checks, checkRuns, baseBranch, url))
NUVIK_WIRE_CODABLE(PullRequestDetail);

// Rolls the result words of gh's status check rollup into one state. Used by
// the host's badge provider and by the desktop application's own gh parser.
namespace PullRequestChecks {
const std::set<std::string, std::less<>>& failingResults();
const std::set<std::string, std::less<>>& passingResults();

// The result word of one check: a non-empty conclusion, else a present state
// (even empty), else the status, else ""; upper-cased.
std::string result(const std::optional<std::string>& conclusion, const std::optional<std::string>& state,
                   const std::optional<std::string>& status);

// Absent for no words; failing when any word fails; passing only when every
// word passes; pending otherwise. Never unknown.
std::optional<PullRequestBadge::Checks> rollup(const std::vector<std::string>& words);
}  // namespace PullRequestChecks

}  // namespace nuvik
