#pragma once
// Forms of a text used to compare and clean names: the canonical composed
// form, trimming of white space and line breaks, and Unicode lower-casing.
// Texts are UTF-8; ill-formed sequences read as U+FFFD.
#include <string>
#include <string_view>

namespace nuvik::text {

// The NFC form. "é" written as one scalar or as "e" and a combining accent is
// the same text to a user, so comparisons of names go through this form.
std::string canonicalComposed(std::string_view text);

// True when the two texts have the same NFC form.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// True for tab, space and the other Unicode space separators, LF, VT, FF, CR,
// U+0085, U+2028 and U+2029 (the White_Space property).
bool isWhiteSpaceOrLineBreak(char32_t scalar);

// The text without white space and line breaks at either end.
std::string trimmedWhiteSpace(std::string_view text);

// Full Unicode lower-casing, independent of the user's locale.
std::string unicodeLowercased(std::string_view text);

}  // namespace nuvik::text
