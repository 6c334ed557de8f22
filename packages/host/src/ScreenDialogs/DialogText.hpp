#pragma once
// Character-level rules of the dialog parser. Screens are untrusted terminal
// text: a "character" is a user-perceived character (an extended grapheme
// cluster), so a combining mark or a wide glyph never splits a rule's unit.
// Functions taking `valid` expect valid UTF-8 (see text::validUTF8).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::host::DialogText {

// The characters of the text, as views into it.
std::vector<std::string_view> characters(std::string_view valid);

// The last `count` characters (the whole text when it has no more).
std::string_view lastCharacters(std::string_view valid, std::size_t count);

// White space of any kind, line breaks included: what a pattern's \s takes.
bool isWhiteSpace(std::string_view character);
// A line break: LF, VT, FF, CR, U+0085, U+2028 or U+2029.
bool isLineBreak(std::string_view character);

// The text split at `separator`, empty pieces kept.
std::vector<std::string_view> split(std::string_view text, char separator);

// The pieces joined with `separator` between them.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

}  // namespace nuvik::host::DialogText
