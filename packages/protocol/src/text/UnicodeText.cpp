#include "nuvik/text/UnicodeText.hpp"

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::text {
namespace {

// Creating a character break iterator loads rules; one per thread, reused.
icu::BreakIterator& characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !it) throw std::runtime_error("ICU character break iterator unavailable");
        return it;
    }();
    return *iterator;
}

// Plain ASCII needs no segmentation: every byte is a cluster, except that
// CR LF is one.
bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Runs `body` with the character iterator set on `valid` (valid UTF-8), whose
// boundaries are then byte offsets into it.
template <class Body> auto withIterator(std::string_view valid, Body&& body) {
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, valid.data(), static_cast<int64_t>(valid.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU could not open text");
    std::unique_ptr<UText, decltype(&utext_close)> guard(ut, &utext_close);
    icu::BreakIterator& it = characterIterator();
    it.setText(ut, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU could not segment text");
    return body(it);
}

// Byte length of the first `count` clusters of valid text.
std::size_t prefixLength(std::string_view valid, std::size_t count) {
    if (count == 0) return 0;
    if (isASCII(valid)) {
        std::size_t i = 0;
        for (std::size_t n = 0; n < count && i < valid.size(); ++n)
            i += (valid[i] == '\r' && i + 1 < valid.size() && valid[i + 1] == '\n') ? 2 : 1;
        return i;
    }
    return withIterator(valid, [&](icu::BreakIterator& it) {
        std::size_t end = 0;
        it.first();
        for (std::size_t n = 0; n < count; ++n) {
            int32_t next = it.next();
            if (next == icu::BreakIterator::DONE) return valid.size();
            end = static_cast<std::size_t>(next);
        }
        return end;
    });
}

}  // namespace

std::string validUTF8(std::string_view text) { return coding::validUTF8(text); }
bool isValidUTF8(std::string_view text) { return coding::isValidUTF8(text); }

std::size_t graphemeCount(std::string_view text) {
    if (isASCII(text)) {
        std::size_t pairs = 0;
        for (std::size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '\r' && text[i + 1] == '\n') ++pairs;
        return text.size() - pairs;
    }
    std::string repaired;
    if (!isValidUTF8(text)) text = repaired = validUTF8(text);
    return withIterator(text, [](icu::BreakIterator& it) {
        std::size_t n = 0;
        it.first();
        while (it.next() != icu::BreakIterator::DONE) ++n;
        return n;
    });
}

std::string prefixGraphemes(std::string_view text, std::size_t maxGraphemes) {
    std::string repaired;
    if (!isValidUTF8(text)) text = repaired = validUTF8(text);
    return std::string(text.substr(0, prefixLength(text, maxGraphemes)));
}

std::string prefixBytes(std::string_view text, std::size_t maxBytes) {
    std::string repaired;
    if (!isValidUTF8(text)) text = repaired = validUTF8(text);
    if (text.size() <= maxBytes) return std::string(text);
    if (isASCII(text)) {
        std::size_t end = maxBytes;
        // Never leave the CR of a CR LF pair behind.
        if (end > 0 && text[end - 1] == '\r' && text[end] == '\n') --end;
        return std::string(text.substr(0, end));
    }
    // Start of the code point at the limit, so the iterator is asked only
    // about code point boundaries.
    std::size_t start = maxBytes;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t end = withIterator(text, [&](icu::BreakIterator& it) {
        if (it.isBoundary(static_cast<int32_t>(start))) return start;
        int32_t b = it.preceding(static_cast<int32_t>(start));
        return b == icu::BreakIterator::DONE ? std::size_t{0} : static_cast<std::size_t>(b);
    });
    return std::string(text.substr(0, end));
}

std::vector<std::string> graphemes(std::string_view text) {
    std::string repaired;
    if (!isValidUTF8(text)) text = repaired = validUTF8(text);
    std::vector<std::string> out;
    withIterator(text, [&](icu::BreakIterator& it) {
        int32_t start = it.first();
        for (int32_t end = it.next(); end != icu::BreakIterator::DONE; start = end, end = it.next())
            out.emplace_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        return 0;
    });
    return out;
}

std::vector<std::string_view> graphemeViews(std::string_view valid) {
    std::vector<std::string_view> out;
    if (isASCII(valid)) {
        out.reserve(valid.size());
        for (std::size_t i = 0; i < valid.size();) {
            const std::size_t length = valid[i] == '\r' && i + 1 < valid.size() && valid[i + 1] == '\n' ? 2 : 1;
            out.push_back(valid.substr(i, length));
            i += length;
        }
        return out;
    }
    withIterator(valid, [&](icu::BreakIterator& it) {
        int32_t start = it.first();
        for (int32_t end = it.next(); end != icu::BreakIterator::DONE; start = end, end = it.next())
            out.push_back(valid.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        return 0;
    });
    return out;
}

std::string_view suffixGraphemes(std::string_view valid, std::size_t count) {
    if (count == 0) return valid.substr(valid.size());
    if (valid.size() <= count) return valid;  // a character is at least one byte
    if (isASCII(valid)) {
        std::size_t start = valid.size();
        for (std::size_t n = 0; n < count && start > 0; ++n)
            start -= start >= 2 && valid[start - 2] == '\r' && valid[start - 1] == '\n' ? 2 : 1;
        return valid.substr(start);
    }
    // ICU counts in 32 bits; no screen comes near, but a huge text must not wrap.
    constexpr std::size_t maxBytes = INT32_MAX / 2;
    if (valid.size() > maxBytes) {
        std::size_t from = valid.size() - maxBytes;
        while (from < valid.size() && (static_cast<unsigned char>(valid[from]) & 0xC0) == 0x80) ++from;
        valid = valid.substr(from);
    }
    const auto start = withIterator(valid, [&](icu::BreakIterator& it) {
        int32_t boundary = it.last();
        for (std::size_t n = 0; n < count; ++n) {
            const int32_t previous = it.previous();
            if (previous == icu::BreakIterator::DONE) return int32_t{0};
            boundary = previous;
        }
        return boundary;
    });
    return valid.substr(static_cast<std::size_t>(start));
}

}  // namespace nuvik::text

namespace nuvik::text {

std::string collapsedWhiteSpace(std::string_view input) {
    const std::string valid = validUTF8(input);
    std::string joined;
    std::string word;
    const auto flush = [&] {
        if (word.empty()) return;
        if (!joined.empty()) joined += ' ';
        joined += word;
        word.clear();
    };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(valid.data());
    const auto length = static_cast<std::int32_t>(valid.size());
    std::int32_t index = 0;
    while (index < length) {
        const std::int32_t start = index;
        UChar32 c = 0;
        U8_NEXT(bytes, index, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            flush();
        } else {
            word.append(valid, static_cast<std::size_t>(start), static_cast<std::size_t>(index - start));
        }
    }
    flush();
    return joined;
}

}  // namespace nuvik::text
