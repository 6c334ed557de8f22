#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nuvik::keeper::status_text {

// Decodes a base64 text field of a program-status report into display text of
// at most `capacity` bytes: valid UTF-8, no control characters, invisible
// format characters dropped, line separators made blanks, outer blanks trimmed.
// Absent when the field is refused.
std::optional<std::string> decode(std::string_view encoded, std::size_t capacity);

// The longest base64 text accepted for a field of `capacity` bytes.
constexpr std::size_t encodedCapacity(std::size_t capacity) { return (capacity + 2) / 3 * 4; }

// Standard base64, padded when it ends with "=", else unpadded.
std::optional<std::string> decodeBase64(std::string_view encoded);

bool isPictograph(char32_t c);

// Unicode general category Cf.
bool isFormatCharacter(char32_t c);

}  // namespace nuvik::keeper::status_text
