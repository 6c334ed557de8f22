// Grapheme counting and cutting, on the cases that break byte or code point logic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::text {
namespace {

// e + combining acute; family (man ZWJ woman ZWJ girl); thumbs up + skin tone;
// flags of France and Japan (two regional indicator pairs); Hangul jamo L V T.
const std::string eAcute = "e\xCC\x81";
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
const std::string flagFR = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
const std::string flagJP = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";
const std::string hangul = "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8";

TEST(UnicodeText, CountsGraphemeClusters) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    const std::vector<Case> cases{
        {"", 0},
        {"hello", 5},
        {"a\r\nb", 3},
        {"\r\r\n", 2},
        {eAcute, 1},
        {"e\xCC\x81\xCC\xA3x", 2},  // two combining marks stay with their base
        {family, 1},
        {thumbs + thumbs, 2},
        {flagFR + flagJP, 2},
        {flagFR + "\xF0\x9F\x87\xAB", 2},  // a lone third indicator is its own cluster
        {hangul, 1},
        {"caf" + eAcute + " " + family, 6},
        {"\xE6\x97\xA5\xE6\x9C\xAC", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
}

TEST(UnicodeText, CutsToGraphemes) {
    const std::string text = "a" + family + eAcute + flagFR + flagJP + "z";
    EXPECT_EQ(prefixGraphemes(text, 0), "");
    EXPECT_EQ(prefixGraphemes(text, 1), "a");
    EXPECT_EQ(prefixGraphemes(text, 2), "a" + family);
    EXPECT_EQ(prefixGraphemes(text, 3), "a" + family + eAcute);
    EXPECT_EQ(prefixGraphemes(text, 4), "a" + family + eAcute + flagFR);
    EXPECT_EQ(prefixGraphemes(text, 6), text);
    EXPECT_EQ(prefixGraphemes(text, 100), text);
    EXPECT_EQ(prefixGraphemes("ab\r\ncd", 3), "ab\r\n");
}

TEST(UnicodeText, CutsToBytesOnGraphemeBoundaries) {
    struct Case {
        std::string text;
        std::size_t maxBytes;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"hello", 10, "hello"},
        {"hello", 5, "hello"},
        {"hello", 3, "hel"},
        {"ab\r\n", 3, "ab"},  // CR LF is one cluster
        {"a" + eAcute, 2, "a"},  // never strips the accent off its base
        {"a" + eAcute, 3, "a"},  // inside the two-byte mark
        {"a" + eAcute, 4, "a" + eAcute},
        {"x" + family, 5, "x"},  // inside a ZWJ sequence: back to before it
        {"x" + family, 1 + family.size(), "x" + family},
        {flagFR + flagJP, 10, flagFR},  // between the two indicators of Japan
        {flagFR + flagJP, 8, flagFR},
        {flagFR + flagJP, 7, ""},
        {family, 3, ""},
        {"\xE6\x97\xA5\xE6\x9C\xAC", 5, "\xE6\x97\xA5"},
    };
    for (const auto& c : cases) EXPECT_EQ(prefixBytes(c.text, c.maxBytes), c.expected) << c.text << " / " << c.maxBytes;
}

TEST(UnicodeText, RepairsInvalidUTF8BeforeCuttingOrCounting) {
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(validUTF8("ok"), "ok");
    EXPECT_EQ(validUTF8("a\xFF" "b"), "a" + replacement + "b");
    EXPECT_EQ(validUTF8("a\xE6\x97"), "a" + replacement);  // truncated sequence
    EXPECT_TRUE(isValidUTF8(validUTF8("\xED\xA0\x80")));  // an encoded surrogate
    EXPECT_FALSE(isValidUTF8("\xED\xA0\x80"));
    EXPECT_FALSE(isValidUTF8("\xC0\xAF"));  // overlong
    EXPECT_TRUE(isValidUTF8(family));

    EXPECT_EQ(graphemeCount("a\xFF\xFE"), 3u);
    EXPECT_EQ(prefixGraphemes("\xFF" "abc", 2), replacement + "a");
    // The byte limit applies to the repaired text, which is always whole.
    EXPECT_EQ(prefixBytes("ab\xE6\x97\xA5\xE6\x9C", 5), "ab\xE6\x97\xA5");
    EXPECT_EQ(prefixBytes("ab\xE6\x97", 4), "ab");
    EXPECT_EQ(prefixBytes("ab\xE6\x97", 5), "ab" + replacement);
    for (std::size_t n = 0; n < 12; ++n) EXPECT_TRUE(isValidUTF8(prefixBytes("\xF0\x9F" "a" + family, n))) << n;
}

TEST(UnicodeText, SplitsIntoGraphemes) {
    EXPECT_EQ(graphemes(""), std::vector<std::string>{});
    EXPECT_EQ(graphemes("a" + eAcute + flagFR + "\r\n"), (std::vector<std::string>{"a", eAcute, flagFR, "\r\n"}));
}

}  // namespace
}  // namespace nuvik::text
