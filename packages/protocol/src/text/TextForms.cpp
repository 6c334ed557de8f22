#include "nuvik/text/TextForms.hpp"

#include <stdexcept>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "IcuUTF8.hpp"

namespace nuvik::text {
namespace {

bool isASCII(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::string canonicalComposed(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU NFC normaliser unavailable");
    icu::UnicodeString composed = nfc->normalize(fromUTF8(text), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU could not normalise text");
    return toUTF8(composed);
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return canonicalComposed(a) == canonicalComposed(b);
}

bool isWhiteSpaceOrLineBreak(char32_t scalar) { return u_isUWhiteSpace(static_cast<UChar32>(scalar)); }

std::string trimmedWhiteSpace(std::string_view text) {
    icu::UnicodeString s = fromUTF8(text);
    int32_t begin = 0;
    int32_t end = s.length();
    while (begin < end && isWhiteSpaceOrLineBreak(static_cast<char32_t>(s.char32At(begin)))) begin = s.moveIndex32(begin, 1);
    while (end > begin) {
        int32_t previous = s.moveIndex32(end, -1);
        if (!isWhiteSpaceOrLineBreak(static_cast<char32_t>(s.char32At(previous)))) break;
        end = previous;
    }
    return toUTF8(s.tempSubStringBetween(begin, end));
}

std::string unicodeLowercased(std::string_view text) {
    icu::UnicodeString s = fromUTF8(text);
    s.toLower(icu::Locale::getRoot());
    return toUTF8(s);
}

}  // namespace nuvik::text
