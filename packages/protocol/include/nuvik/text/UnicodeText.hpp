#pragma once
// Unicode text helpers shared by the wire types and their producers.
//
// A "character" here is a user-perceived character: an extended grapheme
// cluster of the Unicode segmentation rules (ICU's). Texts are UTF-8.
//
// Input that is not valid UTF-8 (terminal output, agents' files) is read as if
// each ill-formed sequence were U+FFFD, the form that `validUTF8` produces;
// every text these functions return is valid UTF-8, and every cut falls on a
// grapheme boundary, so no cut can split a UTF-8 sequence or a cluster.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::text {

// Replaces each maximal ill-formed subsequence with U+FFFD. Valid text comes
// back unchanged.
std::string validUTF8(std::string_view text);
bool isValidUTF8(std::string_view text);

// Number of extended grapheme clusters.
std::size_t graphemeCount(std::string_view text);

// The first `maxGraphemes` clusters (the whole text when it has no more).
std::string prefixGraphemes(std::string_view text, std::size_t maxGraphemes);

// The longest prefix of whole clusters that is at most `maxBytes` UTF-8 bytes;
// empty when the first cluster alone is longer.
std::string prefixBytes(std::string_view text, std::size_t maxBytes);

// The clusters themselves, in order; for rules that look at each character.
std::vector<std::string> graphemes(std::string_view text);

// The clusters of valid UTF-8 as views into it, without copying.
std::vector<std::string_view> graphemeViews(std::string_view valid);

// The last `count` clusters of valid UTF-8 (the whole text when it has no more).
std::string_view suffixGraphemes(std::string_view valid, std::size_t count);

// The words of the text (split at Unicode white space, line breaks included)
// joined by single spaces, without leading or trailing space.
std::string collapsedWhiteSpace(std::string_view text);

}  // namespace nuvik::text
