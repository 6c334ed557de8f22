#include "Changes/CICheckParser.hpp"

#include <algorithm>

#include "Changes/PullRequestDetailParser.hpp"
#include "Hooks/JSONValue.hpp"
#include "nuvik/coding/WireValues.hpp"
#include "nuvik/repos/PullRequestDetails.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::CICheckParser {

int weight(PullRequestCheck::State state) {
    switch (state) {
    case PullRequestCheck::State::failing: return 0;
    case PullRequestCheck::State::pending: return 1;
    case PullRequestCheck::State::unknown: return 2;
    case PullRequestCheck::State::passing: return 3;
    case PullRequestCheck::State::skipped: return 4;
    }
    return 2;
}

std::optional<std::string> safeURL(const std::optional<std::string>& address) {
    return PullRequestDetails::safeURL(address);
}

std::vector<PullRequestCICheck> parse(const std::vector<JSONValue>& entries) {
    std::vector<PullRequestCICheck> checks;
    for (const auto& entry : entries) {
        if (!entry.isObject()) continue;
        const auto* nameValue = entry["name"] ? entry["name"] : entry["context"];
        const auto name = nameValue ? nameValue->stringValue() : std::nullopt;
        if (!name) continue;
        PullRequestCICheck check;
        check.name = text::prefixGraphemes(*name, maxNameCharacters);
        check.state = PullRequestDetailParser::state(entry);
        const auto* started = entry["startedAt"];
        const auto* completed = entry["completedAt"];
        if (started && completed) {
            const auto date = [](const std::string& text) { return DateCoding::parse(text); };
            const auto start = started->stringValue().and_then(date);
            const auto end = completed->stringValue().and_then(date);
            if (start && end && *end >= *start)
                check.durationSeconds = std::chrono::duration<double>(*end - *start).count();
        }
        const auto* link = entry["detailsUrl"] ? entry["detailsUrl"] : entry["targetUrl"];
        if (link) check.url = safeURL(link->stringValue());
        checks.push_back(std::move(check));
    }
    std::stable_sort(checks.begin(), checks.end(), [](const auto& a, const auto& b) {
        if (weight(a.state) != weight(b.state)) return weight(a.state) < weight(b.state);
        return a.name < b.name;
    });
    if (checks.size() > maxChecks) checks.resize(maxChecks);
    return checks;
}

}  // namespace nuvik::host::CICheckParser
