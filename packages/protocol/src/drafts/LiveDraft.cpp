#include "nuvik/drafts/LiveDraft.hpp"

#include <algorithm>

#include <unicode/uchar.h>

#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeProperties.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(LiveDraft)

bool LiveDraft::operator==(const LiveDraft& other) const {
    return id == other.id && instance == other.instance && seq == other.seq &&
           text::canonicallyEquivalent(text, other.text);
}

namespace LiveDraftText {

bool isTypeable(char32_t scalar) {
    if (scalar > 0xFFFF) return false;
    const auto c = static_cast<UChar32>(scalar);
    if (!u_hasBinaryProperty(c, UCHAR_GRAPHEME_BASE) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return false;
    switch (u_charType(c)) {
        case U_NON_SPACING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
            return false;
        default:
            break;
    }
    // Conjoining jamo would combine with what the prompt already shows.
    if ((scalar >= 0x1100 && scalar <= 0x11FF) || (scalar >= 0xA960 && scalar <= 0xA97F) ||
        (scalar >= 0xD7B0 && scalar <= 0xD7FF))
        return false;
    return scalar != 0x0D4E;
}

namespace {

std::u32string mirroredScalars(std::string_view text) {
    std::u32string result;
    for (const std::string& character : text::graphemes(text)) {
        const std::u32string scalars = text::unicodeScalars(character);
        if (scalars.size() != 1 || !isTypeable(scalars.front())) break;
        result.push_back(scalars.front());
        if (static_cast<std::int64_t>(result.size()) == maxMirroredCharacters) break;
    }
    return result;
}

}  // namespace

std::string mirrored(std::string_view text) { return text::utf8FromScalars(mirroredScalars(text)); }

bool isFullyMirrored(std::string_view text) { return mirroredScalars(text) == text::unicodeScalars(text); }

LiveDraftEdit edit(std::string_view from, std::string_view toward, std::int64_t maxInsert) {
    const std::u32string a = text::unicodeScalars(from);
    const std::u32string b = text::unicodeScalars(toward);
    const std::size_t common =
        static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    const std::size_t cap = maxInsert < 0 ? 0 : static_cast<std::size_t>(maxInsert);
    const std::size_t end = common + std::min(cap, b.size() - common);
    return LiveDraftEdit{static_cast<std::int64_t>(a.size() - common),
                         text::utf8FromScalars(std::u32string_view(b).substr(common, end - common))};
}

std::string applying(const LiveDraftEdit& edit, std::string_view text) {
    std::u32string scalars = text::unicodeScalars(text);
    const std::size_t remove =
        edit.deleteCount <= 0 ? 0 : std::min(scalars.size(), static_cast<std::size_t>(edit.deleteCount));
    scalars.resize(scalars.size() - remove);
    return text::utf8FromScalars(scalars) + edit.insert;
}

std::string bytes(const LiveDraftEdit& edit) {
    std::string out(edit.deleteCount <= 0 ? 0 : static_cast<std::size_t>(edit.deleteCount), '\x7F');
    return out + edit.insert;
}

}  // namespace LiveDraftText

}  // namespace nuvik
