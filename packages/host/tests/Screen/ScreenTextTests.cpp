#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Screen/ScreenText.hpp"

namespace nuvik::host {
namespace {

using Lines = std::vector<std::string_view>;

TEST(ScreenText, LinesBreakAtEveryLineBreakAndCRLFOnce) {
    const std::string text = "a\nb\rc\r\nd\ve\ff\u0085g\u2028h\u2029i";
    EXPECT_EQ(ScreenText::lines(text, ScreenText::EmptyLines::keep), (Lines{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
    EXPECT_EQ(ScreenText::lines("\r\n\r\nx\n\n", ScreenText::EmptyLines::keep), (Lines{"", "", "x", "", ""}));
    EXPECT_EQ(ScreenText::lines("\r\n\r\nx\n\n", ScreenText::EmptyLines::drop), (Lines{"x"}));
    EXPECT_EQ(ScreenText::lines("\r\r\n", ScreenText::EmptyLines::keep), (Lines{"", "", ""}));
    EXPECT_EQ(ScreenText::lines("", ScreenText::EmptyLines::keep), (Lines{""}));
    EXPECT_EQ(ScreenText::lines("", ScreenText::EmptyLines::drop), Lines{});
    // A blank line is not an empty one.
    EXPECT_EQ(ScreenText::lines("a\n  \nb", ScreenText::EmptyLines::drop), (Lines{"a", "  ", "b"}));
}

TEST(ScreenText, TrimmingTakesSpacesButNotLineBreaks) {
    EXPECT_EQ(ScreenText::trimmed(" \t\u00A0\u3000 x y \u2003\t"), "x y");
    EXPECT_EQ(ScreenText::trimmed("\nx\n"), "\nx\n");
    EXPECT_EQ(ScreenText::trimmed("   "), "");
    EXPECT_TRUE(ScreenText::isBlank("\t \u3000"));
    EXPECT_FALSE(ScreenText::isBlank(" \n "));
}

TEST(ScreenText, CollapsingJoinsEveryWhiteSpaceRunWithOneBlank) {
    EXPECT_EQ(ScreenText::collapsed("  a \n\t b\u2028\u3000c  "), "a b c");
    EXPECT_EQ(ScreenText::collapsed(" \r\n "), "");
    EXPECT_EQ(ScreenText::collapsed("bad\xff byte"), "bad\uFFFD byte");
}

}  // namespace
}  // namespace nuvik::host
