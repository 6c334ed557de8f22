#include "nuvik/repos/PullRequestBadge.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM_OR_UNKNOWN(PullRequestCheck::State)
NUVIK_WIRE_RAW_ENUM_OR_UNKNOWN(PullRequestMetadata::ReviewDecision)
NUVIK_WIRE_RAW_ENUM_OR_UNKNOWN(PullRequestBadge::State)
NUVIK_WIRE_RAW_ENUM_OR_UNKNOWN(PullRequestBadge::Checks)

NUVIK_WIRE_RECORD(PullRequestCheck)
NUVIK_WIRE_RECORD(PullRequestCICheck)
NUVIK_WIRE_RECORD(PullRequestMetadata)
NUVIK_WIRE_RECORD(PullRequestBadge)
NUVIK_WIRE_RECORD(PullRequestDetail)

PullRequestBadge compactPullRequest(PullRequestBadge badge) {
    badge.checkRuns.reset();
    badge.metadata.reset();
    badge.detailsAvailable = true;
    return badge;
}

namespace PullRequestChecks {

namespace {
std::string upperCased(std::string_view word) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}
}  // namespace

const std::set<std::string, std::less<>>& failingResults() {
    static const std::set<std::string, std::less<>> words{"FAILURE",         "ERROR",          "CANCELLED",
                                                          "TIMED_OUT",       "ACTION_REQUIRED", "STARTUP_FAILURE"};
    return words;
}

const std::set<std::string, std::less<>>& passingResults() {
    static const std::set<std::string, std::less<>> words{"SUCCESS", "NEUTRAL", "SKIPPED"};
    return words;
}

std::string result(const std::optional<std::string>& conclusion, const std::optional<std::string>& state,
                   const std::optional<std::string>& status) {
    std::string_view word;
    if (conclusion && !conclusion->empty()) word = *conclusion;
    else if (state) word = *state;
    else if (status) word = *status;
    return upperCased(word);
}

std::optional<PullRequestBadge::Checks> rollup(const std::vector<std::string>& words) {
    if (words.empty()) return std::nullopt;
    bool pending = false;
    for (const auto& w : words) {
        std::string word = upperCased(w);
        if (failingResults().contains(word)) return PullRequestBadge::Checks::failing;
        if (!passingResults().contains(word)) pending = true;
    }
    return pending ? PullRequestBadge::Checks::pending : PullRequestBadge::Checks::passing;
}

}  // namespace PullRequestChecks

}  // namespace nuvik
