#include "nuvik/repos/PullRequestDetails.hpp"

#include <cmath>

#include "nuvik/repos/URLParts.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::PullRequestDetails {

namespace {
constexpr std::size_t maxTitleCharacters = 240;
constexpr std::size_t maxCheckNameCharacters = 80;
constexpr std::size_t maxLabelCharacters = 80;
constexpr std::size_t maxLabels = 32;
constexpr std::size_t maxAuthorCharacters = 80;
constexpr std::size_t maxBranchCharacters = 200;
constexpr std::size_t maxURLCharacters = 512;
constexpr double maxDurationSeconds = 31'536'000;  // a year: anything longer is a clock fault

void capText(std::optional<std::string>& value, std::size_t characters) {
    if (value) value = text::prefixGraphemes(*value, characters);
}
}  // namespace

std::string cappedBody(std::string_view body) {
    std::string_view bytes = body.substr(0, maxBodyBytes);
    while (!bytes.empty() && !text::isValidUTF8(bytes)) bytes.remove_suffix(1);
    return std::string(bytes);
}

std::optional<std::string> safeURL(const std::optional<std::string>& address) {
    if (!address) return std::nullopt;
    if (text::graphemeCount(*address) > maxURLCharacters) return std::nullopt;
    // The parser takes printable ASCII only, so any white space fails here.
    auto parts = parseURL(*address);
    if (!parts || parts->scheme != "https" || !parts->hasAuthority) return std::nullopt;
    if (parts->host.empty() || parts->userInfo) return std::nullopt;
    return address;
}

PullRequestBadge sanitized(const PullRequestBadge& badge) {
    PullRequestBadge out = badge;
    capText(out.title, maxTitleCharacters);
    out.url = safeURL(out.url);
    if (out.checkRuns) {
        auto& runs = *out.checkRuns;
        if (runs.size() > static_cast<std::size_t>(WireLimits::maxPullRequestChecks))
            runs.resize(static_cast<std::size_t>(WireLimits::maxPullRequestChecks));
        for (auto& run : runs) {
            run.name = text::prefixGraphemes(run.name, maxCheckNameCharacters);
            if (run.durationSeconds) {
                double d = *run.durationSeconds;
                if (!std::isfinite(d) || d < 0 || d >= maxDurationSeconds) run.durationSeconds.reset();
            }
            run.url = safeURL(run.url);
        }
    }
    if (out.metadata) {
        auto& m = *out.metadata;
        if (m.body) {
            m.bodyTruncated = m.bodyTruncated.value_or(false) || m.body->size() > maxBodyBytes;
            m.body = cappedBody(*m.body);
        }
        if (m.labels) {
            if (m.labels->size() > maxLabels) m.labels->resize(maxLabels);
            for (auto& label : *m.labels) label = text::prefixGraphemes(label, maxLabelCharacters);
        }
        capText(m.author, maxAuthorCharacters);
        capText(m.baseBranch, maxBranchCharacters);
        capText(m.headBranch, maxBranchCharacters);
    }
    return out;
}

}  // namespace nuvik::PullRequestDetails
