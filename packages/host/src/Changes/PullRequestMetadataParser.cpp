#include "Changes/PullRequestMetadataParser.hpp"

#include <array>
#include <string_view>

#include "Hooks/JSONValue.hpp"
#include "nuvik/repos/PullRequestDetails.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::PullRequestMetadataParser {
namespace {

std::optional<std::string> stringAt(const JSONValue& object, std::string_view key) {
    const auto* value = object[key];
    return value ? value->stringValue() : std::nullopt;
}

std::optional<PullRequestMetadata::ReviewDecision> review(const std::optional<std::string>& word) {
    using R = PullRequestMetadata::ReviewDecision;
    if (!word || word->empty()) return std::nullopt;
    if (*word == "APPROVED") return R::approved;
    if (*word == "CHANGES_REQUESTED") return R::changesRequested;
    if (*word == "REVIEW_REQUIRED") return R::reviewRequired;
    return R::unknown;
}

}  // namespace

std::optional<PullRequestMetadata> parse(const JSONValue& object) {
    static constexpr std::array<std::string_view, 6> keys{"body",        "labels",      "author",
                                                          "baseRefName", "headRefName", "reviewDecision"};
    bool any = false;
    for (auto key : keys) any = any || object[key] != nullptr;
    if (!any) return std::nullopt;

    PullRequestMetadata metadata;
    if (auto body = stringAt(object, "body")) {
        metadata.body = PullRequestDetails::cappedBody(*body);
        metadata.bodyTruncated = body->size() > maxBodyBytes;
    }
    if (const auto* labels = object["labels"]; labels && labels->arrayValue()) {
        const auto& items = *labels->arrayValue();
        bool allObjects = true;
        for (const auto& item : items) allObjects = allObjects && item.isObject();
        if (allObjects) {
            std::vector<std::string> names;
            for (std::size_t i = 0; i < items.size() && i < maxLabels; ++i)
                if (auto name = stringAt(items[i], "name"))
                    names.push_back(text::prefixGraphemes(*name, maxLabelCharacters));
            metadata.labels = std::move(names);
        }
    }
    if (const auto* author = object["author"]; author && author->isObject())
        if (auto login = stringAt(*author, "login")) metadata.author = text::prefixGraphemes(*login, maxAuthorCharacters);
    if (auto base = stringAt(object, "baseRefName")) metadata.baseBranch = text::prefixGraphemes(*base, maxBranchCharacters);
    if (auto head = stringAt(object, "headRefName")) metadata.headBranch = text::prefixGraphemes(*head, maxBranchCharacters);
    metadata.reviewDecision = review(stringAt(object, "reviewDecision"));
    return metadata;
}

}  // namespace nuvik::host::PullRequestMetadataParser
