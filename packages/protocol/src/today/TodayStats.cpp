#include "nuvik/today/TodayStats.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(TodayStatsInterval)
NUVIK_WIRE_RECORD(TodayStatsTimeRow)
NUVIK_WIRE_RECORD(TodayStatsWait)
NUVIK_WIRE_RECORD(TodayStats)

namespace {

std::string uppercased(std::string_view text) {
    auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    s.toUpper(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Each word (run between white space) gets an upper-case first letter and
// lower-case others.
std::string capitalized(std::string_view input) {
    std::string text = text::validUTF8(input);
    std::string out, word;
    auto flush = [&] {
        if (word.empty()) return;
        std::int32_t i = 0, length = static_cast<std::int32_t>(word.size());
        UChar32 c;
        U8_NEXT(word.data(), i, length, c);
        out += uppercased(std::string_view(word).substr(0, i));
        out += text::unicodeLowercased(std::string_view(word).substr(i));
        word.clear();
    };
    std::int32_t i = 0, length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (text::isWhiteSpaceOrLineBreak(static_cast<char32_t>(c))) {
            flush();
            out.append(text, start, i - start);
        } else {
            word.append(text, start, i - start);
        }
    }
    flush();
    return out;
}

}  // namespace

std::string TodayStats::displayName(const std::optional<std::string>& title, const std::optional<std::string>& agent,
                                    std::string_view sessionId) {
    if (title) return *title;
    std::string name = agent ? capitalized(*agent) : "Agent";
    return name + " \u00B7 " + text::prefixGraphemes(sessionId, 6);
}

std::optional<double> TodayStats::median(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::ranges::sort(values);
    auto n = values.size();
    if (n % 2 == 1) return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace nuvik
