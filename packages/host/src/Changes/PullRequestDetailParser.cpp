#include "Changes/PullRequestDetailParser.hpp"

#include <algorithm>

#include "Changes/CICheckParser.hpp"
#include "Changes/PullRequestParser.hpp"
#include "Hooks/JSONValue.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host::PullRequestDetailParser {

namespace {

std::optional<std::string> stringAt(const JSONValue& object, std::string_view key) {
    const auto* value = object[key];
    return value ? value->stringValue() : std::nullopt;
}

}  // namespace

PullRequestCheck::State state(const JSONValue& entry) {
    std::string word;
    if (auto conclusion = stringAt(entry, "conclusion"); conclusion && !conclusion->empty()) word = *conclusion;
    else if (auto status = stringAt(entry, "state")) word = *status;
    else if (auto progress = stringAt(entry, "status")) word = *progress;
    for (auto& c : word)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    using S = PullRequestCheck::State;
    if (word == "SKIPPED" || word == "NEUTRAL") return S::skipped;
    if (word == "SUCCESS") return S::passing;
    if (PullRequestChecks::failingResults().contains(word)) return S::failing;
    if (!word.empty()) return S::pending;
    return S::unknown;
}

std::vector<PullRequestCheck> checkRuns(const JSONValue* rollup) {
    std::vector<PullRequestCheck> checks;
    const auto* entries = rollup ? rollup->arrayValue() : nullptr;
    if (!entries) return checks;
    for (std::size_t index = 0; index < entries->size() && index < PullRequestParser::maxRollupEntries; ++index) {
        const auto& entry = (*entries)[index];
        if (!entry.isObject()) continue;
        auto name = stringAt(entry, "name");
        if (!name) name = stringAt(entry, "context");
        if (!name || name->empty()) continue;
        checks.push_back(PullRequestCheck{WireLimits::truncate(*name, CICheckParser::maxNameCharacters), state(entry)});
    }
    std::stable_sort(checks.begin(), checks.end(), [](const auto& a, const auto& b) {
        const auto wa = CICheckParser::weight(a.state);
        const auto wb = CICheckParser::weight(b.state);
        if (wa != wb) return wa < wb;
        return a.name < b.name;
    });
    if (checks.size() > CICheckParser::maxChecks) checks.resize(CICheckParser::maxChecks);
    return checks;
}

std::optional<PullRequestDetail> detail(std::string_view bytes) {
    auto parsed = JSONValue::decode(bytes);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    auto badge = PullRequestParser::badge(*parsed);
    if (!badge) return std::nullopt;
    PullRequestDetail out;
    out.number = badge->number;
    out.title = WireLimits::truncate(stringAt(*parsed, "title").value_or(""), maxTitleCharacters);
    out.state = badge->state;
    out.checks = badge->checks;
    out.checkRuns = checkRuns((*parsed)["statusCheckRollup"]);
    if (auto base = stringAt(*parsed, "baseRefName")) out.baseBranch = text::prefixGraphemes(*base, maxBaseBranchCharacters);
    out.url = badge->url;
    return out;
}

}  // namespace nuvik::host::PullRequestDetailParser
