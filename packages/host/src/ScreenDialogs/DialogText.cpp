#include "ScreenDialogs/DialogText.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::DialogText {
namespace {

UChar32 firstScalar(std::string_view character) {
    if (character.empty()) return U_SENTINEL;
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), i, static_cast<int32_t>(character.size()), c);
    return c;
}

}  // namespace

std::vector<std::string_view> characters(std::string_view valid) { return text::graphemeViews(valid); }

std::string_view lastCharacters(std::string_view valid, std::size_t count) { return text::suffixGraphemes(valid, count); }

bool isWhiteSpace(std::string_view character) { return u_isUWhiteSpace(firstScalar(character)); }

bool isLineBreak(std::string_view character) {
    switch (firstScalar(character)) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

}  // namespace nuvik::host::DialogText
