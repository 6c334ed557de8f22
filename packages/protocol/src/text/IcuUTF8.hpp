#pragma once
// UTF-8 texts to and from ICU strings. Private to the protocol library and
// included only by .cpp files, so ICU stays out of the public headers.
#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/unistr.h>

namespace nuvik::text {

inline icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

inline std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace nuvik::text
