#include "Changes/PullRequestParser.hpp"

#include <cmath>

#include "Changes/CICheckParser.hpp"
#include "Hooks/JSONValue.hpp"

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

    if (const auto* rollup = object["statusCheckRollup"]; rollup && rollup->arrayValue()) {
        std::vector<std::string> words;
        const auto& entries = *rollup->arrayValue();
        for (std::size_t index = 0; index < entries.size() && index < maxRollupEntries; ++index) {
            const auto& entry = entries[index];
            if (!entry.isObject()) continue;
            words.push_back(PullRequestChecks::result(stringAt(entry, "conclusion"), stringAt(entry, "state"),
                                                      stringAt(entry, "status")));
        }
        out.checks = PullRequestChecks::rollup(words);
    }
    out.url = CICheckParser::safeURL(stringAt(object, "url"));
    return out;
}

}  // namespace nuvik::host::PullRequestParser
