#include "Changes/PullRequestParser.hpp"

#include <algorithm>
#include <cmath>

#include "Changes/CICheckParser.hpp"
#include "Changes/PullRequestDetailParser.hpp"
#include "Changes/PullRequestMetadataParser.hpp"
#include "Hooks/JSONValue.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::PullRequestParser {

namespace {

std::string upper(std::string text) {
    for (auto& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::optional<std::string> stringAt(const JSONValue& object, std::string_view key) {
    const auto* value = object[key];
    return value ? value->stringValue() : std::nullopt;
}

}  // namespace

std::optional<PullRequestBadge> badge(std::string_view bytes) {
    auto parsed = JSONValue::decode(bytes);
    if (!parsed) return std::nullopt;
    return badge(*parsed);
}

std::optional<PullRequestBadge> badge(const JSONValue& object) {
    if (!object.isObject()) return std::nullopt;
    const auto* number = object["number"];
    const auto* value = number ? std::get_if<double>(&number->storage()) : nullptr;
    if (!value || !(*value >= 1) || *value > 9e15 || std::floor(*value) != *value) return std::nullopt;
    const auto state = stringAt(object, "state");
    if (!state) return std::nullopt;

    PullRequestBadge out;
    out.number = static_cast<std::int64_t>(*value);
    const auto word = upper(*state);
    const auto* draft = object["isDraft"];
    using S = PullRequestBadge::State;
    if (word == "OPEN") out.state = draft && draft->boolValue().value_or(false) ? S::draft : S::open;
    else if (word == "MERGED") out.state = S::merged;
    else if (word == "CLOSED") out.state = S::closed;
    else out.state = S::unknown;

    // Only an array of objects counts as check entries; anything else is none.
    std::vector<JSONValue> entries;
    bool rolledUp = false;
    if (const auto* rollup = object["statusCheckRollup"]; rollup && rollup->arrayValue()) {
        const auto& all = *rollup->arrayValue();
        rolledUp = std::all_of(all.begin(), all.end(), [](const JSONValue& entry) { return entry.isObject(); });
        if (rolledUp) entries.assign(all.begin(), all.begin() + std::min(all.size(), maxRollupEntries));
    }
    if (rolledUp) {
        std::vector<std::string> words;
        for (const auto& entry : entries)
            words.push_back(PullRequestChecks::result(stringAt(entry, "conclusion"), stringAt(entry, "state"),
                                                      stringAt(entry, "status")));
        out.checks = PullRequestChecks::rollup(words);
    }
    out.url = CICheckParser::safeURL(stringAt(object, "url"));
    if (auto title = stringAt(object, "title")) out.title = text::prefixGraphemes(*title, maxTitleCharacters);
    out.failingCount = std::count_if(entries.begin(), entries.end(), [](const JSONValue& entry) {
        return PullRequestDetailParser::state(entry) == PullRequestCheck::State::failing;
    });
    out.checkRuns = CICheckParser::parse(entries);
    out.metadata = PullRequestMetadataParser::parse(object);
    return out;
}

}  // namespace nuvik::host::PullRequestParser
