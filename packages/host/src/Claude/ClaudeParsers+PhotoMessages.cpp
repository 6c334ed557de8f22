#include <set>

#include "Claude/ClaudeParsers.hpp"
#include "Transcripts/TranscriptFields.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeProperties.hpp"

namespace nuvik::host::ClaudeParsers {

using TranscriptFields::field;
using TranscriptFields::isText;
using TranscriptFields::text;

namespace {

constexpr std::size_t maxImages = 6;

struct Marker {
    std::size_t start = 0;
    std::size_t end = 0;
    std::optional<std::int64_t> number;  // absent when the digits do not fit
};

// Every "[Image #<digits>]" of the text, in order.
std::vector<Marker> markers(std::string_view text) {
    constexpr std::string_view opening = "[Image #";
    std::vector<Marker> found;
    std::size_t from = 0;
    while ((from = text.find(opening, from)) != std::string_view::npos) {
        std::size_t i = from + opening.size();
        const std::size_t digitsStart = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        if (i == digitsStart || i >= text.size() || text[i] != ']') {
            ++from;
            continue;
        }
        Marker marker{from, i + 1, std::nullopt};
        if (i - digitsStart <= 18) marker.number = std::stoll(std::string(text.substr(digitsStart, i - digitsStart)));
        found.push_back(marker);
        from = i + 1;
    }
    return found;
}

bool onlyWhiteSpace(std::string_view text) {
    for (const char32_t scalar : nuvik::text::unicodeScalars(text))
        if (!nuvik::text::isWhiteSpaceOrLineBreak(scalar)) return false;
    return true;
}

std::optional<std::vector<std::string>> presentIDs(const std::vector<std::optional<std::string>>& ids,
                                                   std::size_t from, std::size_t through) {
    std::vector<std::string> kept;
    for (std::size_t i = from; i <= through && i < ids.size(); ++i)
        if (ids[i]) kept.push_back(*ids[i]);
    if (kept.empty()) return std::nullopt;
    return kept;
}

}  // namespace

std::optional<std::vector<TranscriptEntry>> photoMessages(const Json& blocks,
                                                          const std::optional<std::vector<std::int64_t>>& pasteIDs,
                                                          const std::string& id, std::optional<Date> timestamp,
                                                          std::optional<TranscriptEntry::Kind> kind,
                                                          const TranscriptImageCapture& capture) {
    if (!blocks.is_array()) return std::nullopt;
    std::vector<const Json*> images;
    std::optional<std::size_t> firstText;
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        const Json& type = field(blocks[index], "type");
        if (isText(type, "image")) {
            images.push_back(&blocks[index]);
        } else if (isText(type, "text")) {
            if (!firstText) firstText = index;
        } else {
            return std::nullopt;
        }
    }
    if (images.empty() || images.size() > maxImages || !firstText) return std::nullopt;
    const auto visible = visibleText(plainText(blocks));
    if (!visible) return std::nullopt;
    const std::string& message = *visible;

    std::vector<std::optional<std::string>> imageIDs;
    for (const Json* image : images) {
        const Json& source = field(*image, "source");
        imageIDs.push_back(source.is_object() && capture ? capture(source) : std::nullopt);
    }
    const std::string baseID =
        kind == TranscriptEntry::Kind::queued ? id : id + ":" + std::to_string(*firstText);
    const auto found = markers(message);

    bool split = pasteIDs && found.size() == images.size() && found.size() == pasteIDs->size() &&
                 !found.empty() && found.front().start == 0;
    if (split) {
        const std::set<std::int64_t> distinct(pasteIDs->begin(), pasteIDs->end());
        split = distinct.size() == pasteIDs->size();
        for (std::size_t i = 0; split && i < found.size(); ++i) split = found[i].number == (*pasteIDs)[i];
    }
    if (!split) {
        auto entry = TranscriptEntry::make(baseID, TranscriptEntry::Role::user, message, std::nullopt, timestamp,
                                           std::nullopt, kind);
        entry.userImageIDs = presentIDs(imageIDs, 0, imageIDs.size());
        return std::vector<TranscriptEntry>{std::move(entry)};
    }

    std::vector<TranscriptEntry> entries;
    std::size_t groupStart = 0;
    for (std::size_t k = 0; k < found.size(); ++k) {
        const bool last = k + 1 == found.size();
        if (!last) {
            const std::string_view between =
                std::string_view(message).substr(found[k].end, found[k + 1].start - found[k].end);
            if (onlyWhiteSpace(between)) continue;
        }
        const std::size_t textEnd = last ? message.size() : found[k + 1].start;
        auto entry = TranscriptEntry::make(
            groupStart == 0 ? baseID : baseID + ":photo-" + std::to_string(groupStart), TranscriptEntry::Role::user,
            message.substr(found[groupStart].start, textEnd - found[groupStart].start), std::nullopt, timestamp,
            std::nullopt, kind);
        entry.userImageIDs = presentIDs(imageIDs, groupStart, k);
        entries.push_back(std::move(entry));
        groupStart = k + 1;
    }
    return entries;
}

}  // namespace nuvik::host::ClaudeParsers
