#include "Screen/ScreenText.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::ScreenText {
namespace {

// One scalar at `at`, and where the next one starts; an ill-formed sequence
// reads as U+FFFD.
struct Decoded {
    char32_t scalar;
    std::size_t next;
};

Decoded decode(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::ptrdiff_t i = static_cast<std::ptrdiff_t>(at);
    const auto length = static_cast<std::ptrdiff_t>(text.size());
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    return {c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), static_cast<std::size_t>(i)};
}

void append(std::string& out, char32_t scalar) {
    char buffer[4];
    std::int32_t length = 0;
    UBool failed = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, 4, static_cast<UChar32>(scalar), failed);
    if (failed) return;
    out.append(buffer, static_cast<std::size_t>(length));
}

bool isWhiteSpace(char32_t scalar) { return u_isUWhiteSpace(static_cast<UChar32>(scalar)); }

}  // namespace

bool isSpace(char32_t scalar) {
    return scalar == U'\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto d = decode(text, begin);
        if (!isSpace(d.scalar)) break;
        begin = d.next;
    }
    // Forward again from `begin`, remembering where the last non-space ends.
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        const auto d = decode(text, at);
        if (!isSpace(d.scalar)) end = d.next;
        at = d.next;
    }
    return text.substr(begin, end - begin);
}

bool isBlank(std::string_view text) { return trimmed(text).empty(); }

std::string collapsed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pendingBlank = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto d = decode(text, at);
        at = d.next;
        if (isWhiteSpace(d.scalar)) {
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank) out.push_back(' ');
        pendingBlank = false;
        append(out, d.scalar);
    }
    return out;
}

std::vector<std::string_view> lines(std::string_view text, EmptyLines empty) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    auto finish = [&](std::size_t end) {
        if (empty == EmptyLines::keep || end > start) result.push_back(text.substr(start, end - start));
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto d = decode(text, at);
        switch (d.scalar) {
            case U'\n': case U'\v': case U'\f': case U'\u0085': case U'\u2028': case U'\u2029':
                finish(at);
                start = d.next;
                break;
            case U'\r': {
                finish(at);
                start = (d.next < text.size() && text[d.next] == '\n') ? d.next + 1 : d.next;
                at = start;
                continue;
            }
            default: break;
        }
        at = d.next;
    }
    finish(text.size());
    return result;
}

std::string prefix(std::string_view text, std::size_t characters) {
    return nuvik::text::prefixGraphemes(text, characters);
}

}  // namespace nuvik::host::ScreenText
