#include <gtest/gtest.h>

#include "nuvik/text/UnicodeProperties.hpp"

namespace nuvik::text {
namespace {

TEST(UnicodeProperties, ScalarsRoundTripAndRepairIllFormedInput) {
    EXPECT_EQ(unicodeScalars("a\xC3\xA9\xF0\x9F\x98\x80"), (std::u32string{U'a', U'\u00E9', U'\U0001F600'}));
    EXPECT_EQ(unicodeScalars("a\xFF" "b"), (std::u32string{U'a', U'\uFFFD', U'b'}));
    EXPECT_EQ(unicodeScalars("\xED\xA0\x80"), std::u32string(3, U'\uFFFD'));  // an encoded surrogate
    EXPECT_EQ(utf8FromScalars(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8FromScalars(std::u32string{0xD800, 0x110000}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UnicodeProperties, CompatibilityNormalisation) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\xEF\xBC\x91\xEF\xBC\x92", "12"},                 // full-width digits
        {"\xC2\xBD", "1\xE2\x81\x84" "2"},                  // ½ -> 1⁄2
        {"\xEF\xAC\x81", "fi"},                             // ligature
        {"e\xCC\x81", "\xC3\xA9"},                          // composes
        {"\xE2\x84\xAB", "\xC3\x85"},                       // Angstrom sign -> Å
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizedKC(c.in), c.out) << c.in;
}

TEST(UnicodeProperties, Categories) {
    for (char32_t c : {U'\0', U'\r', U'\x1B', U'\x7F', U'\u0085', U'\u009F'}) EXPECT_TRUE(isControl(c)) << int(c);
    for (char32_t c : {U' ', U'\u200D', U'\u00AD', U'a'}) EXPECT_FALSE(isControl(c)) << int(c);
    for (char32_t c : {U'!', U'_', U'-', U'(', U'\u00AB', U'\u3001', U'\u00BF'}) EXPECT_TRUE(isPunctuation(c)) << int(c);
    for (char32_t c : {U'+', U'$', U'\u2044', U'a', U'1'}) EXPECT_FALSE(isPunctuation(c)) << int(c);
    for (char32_t c : {U'7', U'\u00BD', U'\u2167', U'\u4E00', U'\u0663', U'\u00B2'}) EXPECT_TRUE(isNumeric(c)) << int(c);
    for (char32_t c : {U'a', U'.', U'\u2044'}) EXPECT_FALSE(isNumeric(c)) << int(c);
}

}  // namespace
}  // namespace nuvik::text
