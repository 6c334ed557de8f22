#pragma once
// Text rules shared by the screen parsers. Screens arrive as plain text
// (escape sequences removed by the caller) and are untrusted: ill-formed
// UTF-8 reads as U+FFFD, and every text built here is valid UTF-8.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::host::ScreenText {

// Tab and the Unicode space separators (category Zs); not the line breaks.
bool isSpace(char32_t scalar);

// The text without spaces (as isSpace says) at either end.
std::string_view trimmed(std::string_view text);
// True when the text holds nothing but spaces.
bool isBlank(std::string_view text);

// Runs of Unicode white space, line breaks included, become one blank; none
// is left at either end.
std::string collapsed(std::string_view text);

enum class EmptyLines { keep, drop };
// The pieces between line breaks: LF, VT, FF, CR, U+0085, U+2028, U+2029,
// with CR LF counting as one break.
std::vector<std::string_view> lines(std::string_view text, EmptyLines empty);

// The first `characters` user-perceived characters.
std::string prefix(std::string_view text, std::size_t characters);

}  // namespace nuvik::host::ScreenText
