#include "ProgramStatus/StatusText.hpp"

#include "ProgramStatus/Utf8.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace nuvik::keeper::status_text {
namespace {

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

constexpr char32_t zeroWidthJoiner = 0x200D;

bool isPictographModifier(char32_t c) {
    return c == 0xFE0E || c == 0xFE0F || (c >= 0x1F3FB && c <= 0x1F3FF);
}

bool isTrimmedSpace(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Extended_Pictographic, Unicode 15.0 (emoji-data.txt).
constexpr std::pair<char32_t, char32_t> pictographRanges[] = {
    {0x00A9, 0x00A9}, {0x00AE, 0x00AE}, {0x203C, 0x203C}, {0x2049, 0x2049}, {0x2122, 0x2122}, {0x2139, 0x2139},
    {0x2194, 0x2199}, {0x21A9, 0x21AA}, {0x231A, 0x231B}, {0x2328, 0x2328}, {0x2388, 0x2388}, {0x23CF, 0x23CF},
    {0x23E9, 0x23F3}, {0x23F8, 0x23FA}, {0x24C2, 0x24C2}, {0x25AA, 0x25AB}, {0x25B6, 0x25B6}, {0x25C0, 0x25C0},
    {0x25FB, 0x25FE}, {0x2600, 0x2605}, {0x2607, 0x2612}, {0x2614, 0x2685}, {0x2690, 0x2705}, {0x2708, 0x2712},
    {0x2714, 0x2714}, {0x2716, 0x2716}, {0x271D, 0x271D}, {0x2721, 0x2721}, {0x2728, 0x2728}, {0x2733, 0x2734},
    {0x2744, 0x2744}, {0x2747, 0x2747}, {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757},
    {0x2763, 0x2767}, {0x2795, 0x2797}, {0x27A1, 0x27A1}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2934, 0x2935},
    {0x2B05, 0x2B07}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}, {0x3030, 0x3030}, {0x303D, 0x303D},
    {0x3297, 0x3297}, {0x3299, 0x3299}, {0x1F000, 0x1F0FF}, {0x1F10D, 0x1F10F}, {0x1F12F, 0x1F12F}, {0x1F16C, 0x1F171},
    {0x1F17E, 0x1F17F}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F1AD, 0x1F1E5}, {0x1F201, 0x1F20F}, {0x1F21A, 0x1F21A},
    {0x1F22F, 0x1F22F}, {0x1F232, 0x1F23A}, {0x1F23C, 0x1F23F}, {0x1F249, 0x1F3FA}, {0x1F400, 0x1F53D}, {0x1F546, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F774, 0x1F77F}, {0x1F7D5, 0x1F7FF}, {0x1F80C, 0x1F80F}, {0x1F848, 0x1F84F}, {0x1F85A, 0x1F85F},
    {0x1F888, 0x1F88F}, {0x1F8AE, 0x1F8FF}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1FAFF}, {0x1FC00, 0x1FFFD},
};

bool isPictograph(char32_t c) {
    const auto* it = std::upper_bound(std::begin(pictographRanges), std::end(pictographRanges), c,
                                      [](char32_t v, const auto& range) { return v < range.first; });
    return it != std::begin(pictographRanges) && c <= std::prev(it)->second;
}

bool isFormatCharacter(char32_t c) {
    static constexpr std::array<std::pair<char32_t, char32_t>, 21> ranges{{
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
        {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
        {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
        {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
        {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    }};
    for (const auto& [low, high] : ranges) {
        if (c >= low && c <= high) return true;
    }
    return false;
}

std::optional<std::string> decodeBase64(std::string_view encoded) {
    const bool padded = !encoded.empty() && encoded.back() == '=';
    if (padded && encoded.size() % 4 != 0) return std::nullopt;
    if (!padded && encoded.size() % 4 == 1) return std::nullopt;
    std::size_t dataLength = encoded.size();
    if (padded) {
        dataLength -= (encoded.size() >= 2 && encoded[encoded.size() - 2] == '=') ? 2 : 1;
    }
    std::string out;
    out.reserve(dataLength * 3 / 4);
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (std::size_t i = 0; i < dataLength; ++i) {
        const int v = base64Value(encoded[i]);
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            out.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
        }
    }
    // A group of one character carries no whole byte.
    if (dataLength % 4 == 1) return std::nullopt;
    return out;
}

std::optional<std::string> decode(std::string_view encoded, std::size_t capacity) {
    if (encoded.size() > encodedCapacity(capacity)) return std::nullopt;
    auto raw = decodeBase64(encoded);
    if (!raw || raw->size() > capacity) return std::nullopt;

    std::vector<char32_t> chars;
    std::size_t i = 0;
    while (i < raw->size()) {
        auto c = utf8::next(*raw, i);
        if (!c) return std::nullopt;
        if (utf8::isControl(*c)) return std::nullopt;
        chars.push_back(*c);
    }

    std::vector<char32_t> kept;
    kept.reserve(chars.size());
    for (std::size_t k = 0; k < chars.size(); ++k) {
        const char32_t c = chars[k];
        if (c == zeroWidthJoiner) {
            const bool before = k >= 1 && (isPictograph(chars[k - 1]) ||
                                           (k >= 2 && isPictographModifier(chars[k - 1]) && isPictograph(chars[k - 2])));
            const bool after = k + 1 < chars.size() && isPictograph(chars[k + 1]);
            if (before && after) kept.push_back(c);
            continue;
        }
        if (isFormatCharacter(c)) continue;
        kept.push_back(c == 0x2028 || c == 0x2029 ? U' ' : c);
    }

    std::size_t first = 0;
    std::size_t last = kept.size();
    while (first < last && isTrimmedSpace(kept[first])) ++first;
    while (last > first && isTrimmedSpace(kept[last - 1])) --last;
    std::string out;
    out.reserve(raw->size());
    for (std::size_t k = first; k < last; ++k) utf8::append(out, kept[k]);
    return out;
}

}  // namespace nuvik::keeper::status_text
