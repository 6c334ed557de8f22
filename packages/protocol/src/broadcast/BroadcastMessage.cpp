#include "nuvik/broadcast/BroadcastMessage.hpp"

#include <algorithm>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeProperties.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::BroadcastMessage {

namespace {

bool matchesNumber(const std::string& s) {
    UErrorCode status = U_ZERO_ERROR;
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode st = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> p(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("[+-]?\\p{N}+([.,]\\p{N}+)?"), 0, st));
        return U_SUCCESS(st) ? std::move(p) : nullptr;
    }();
    if (!pattern) return false;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool whole = matcher->matches(status);
    return U_SUCCESS(status) && whole;
}

// `s` without punctuation scalars at either end.
std::string trimmedPunctuation(const std::string& s) {
    std::u32string scalars = text::unicodeScalars(s);
    auto first = std::find_if_not(scalars.begin(), scalars.end(), text::isPunctuation);
    auto last = std::find_if_not(scalars.rbegin(), std::make_reverse_iterator(first), text::isPunctuation).base();
    return text::utf8FromScalars(std::u32string(first, last));
}

}  // namespace

bool looksLikeDialogAnswer(std::string_view text) {
    if (text.size() > maxBytes) return false;
    const std::string s = text::unicodeLowercased(text::trimmedWhiteSpace(text::normalizedKC(text)));
    if (s.empty()) return false;
    if (text::graphemeCount(s) == 1) return true;
    if (matchesNumber(s)) return true;
    const std::string p = trimmedPunctuation(s);
    const auto characters = text::graphemes(p);
    // A character is a number when its first scalar is; "" counts (only punctuation).
    if (std::all_of(characters.begin(), characters.end(),
                    [](const std::string& c) { return text::isNumeric(text::unicodeScalars(c).front()); }))
        return true;
    return std::find(confirmationWords.begin(), confirmationWords.end(), p) != confirmationWords.end();
}

std::optional<std::string> contentWarning(std::string_view text) {
    if (text.size() > maxBytes) return std::nullopt;
    if (looksLikeDialogAnswer(text)) return std::string(dialogAnswerReason);
    // The agent reads keystrokes, not characters: "!" followed by a joiner or
    // a combining mark still arrives as "!" first, so look at the scalar.
    for (char32_t scalar : text::unicodeScalars(text)) {
        if (text::isWhiteSpaceOrLineBreak(scalar)) continue;
        if (scalar == U'!' || scalar == U'/') return std::string(commandPrefixReason);
        break;
    }
    return std::nullopt;
}

bool isValid(std::string_view text) {
    if (text.size() > maxBytes) return false;
    // Only well-formed text is typed; a replacement character would hide what was sent.
    if (!text::isValidUTF8(text)) return false;
    if (contentWarning(text)) return false;
    if (text::trimmedWhiteSpace(text).empty()) return false;
    const std::u32string scalars = text::unicodeScalars(text);
    return std::none_of(scalars.begin(), scalars.end(),
                        [](char32_t c) { return c != U'\t' && c != U'\n' && text::isControl(c); });
}

}  // namespace nuvik::BroadcastMessage
