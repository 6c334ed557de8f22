#include "ProgramStatus/StatusText.hpp"

#include "Base64ForTests.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nuvik::keeper::status_text {
namespace {

using nuvik::keeper::testing::base64;

struct DecodeCase {
    const char* name;
    std::string text;
    std::optional<std::string> expected;
};

class StatusTextDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(StatusTextDecode, DecodesAsDisplayText) {
    const auto& c = GetParam();
    EXPECT_EQ(decode(base64(c.text), 192), c.expected);
    // Unpadded input decodes alike.
    EXPECT_EQ(decode(base64(c.text, false), 192), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusTextDecode,
    ::testing::Values(
        DecodeCase{"plain", "Build", std::string("Build")},
        DecodeCase{"empty", "", std::string()},
        DecodeCase{"tab", "a\tb", std::nullopt},
        DecodeCase{"newline", "a\nb", std::nullopt},
        DecodeCase{"delete", "a\x7f" "b", std::nullopt},
        DecodeCase{"c1NextLine", "a\xc2\x85" "b", std::nullopt},
        DecodeCase{"invalidUtf8", "a\xff", std::nullopt},
        DecodeCase{"overlong", "\xc0\xaf", std::nullopt},
        DecodeCase{"surrogate", "\xed\xa0\x80", std::nullopt},
        DecodeCase{"softHyphenDropped", "co\xc2\xad" "de", std::string("code")},
        DecodeCase{"bidiOverrideDropped", "\xe2\x80\xae" "abc", std::string("abc")},
        DecodeCase{"tagCharactersDropped", "x\xf3\xa0\x80\xa1y", std::string("xy")},
        DecodeCase{"joinerBetweenPictographsKept", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",
                   std::string("\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb")},
        DecodeCase{"joinerAfterVariationSelectorKept", "\xe2\x9d\xa4\xef\xb8\x8f\xe2\x80\x8d\xf0\x9f\x94\xa5",
                   std::string("\xe2\x9d\xa4\xef\xb8\x8f\xe2\x80\x8d\xf0\x9f\x94\xa5")},
        DecodeCase{"joinerAfterSkinToneKept", "\xf0\x9f\x91\x8b\xf0\x9f\x8f\xbd\xe2\x80\x8d\xf0\x9f\x94\xa5",
                   std::string("\xf0\x9f\x91\x8b\xf0\x9f\x8f\xbd\xe2\x80\x8d\xf0\x9f\x94\xa5")},
        DecodeCase{"joinerBetweenLettersDropped", "a\xe2\x80\x8d" "b", std::string("ab")},
        DecodeCase{"joinerAtEndDropped", "\xf0\x9f\x91\xa9\xe2\x80\x8d", std::string("\xf0\x9f\x91\xa9")},
        DecodeCase{"lineSeparatorBecomesBlank", "a\xe2\x80\xa8" "b", std::string("a b")},
        DecodeCase{"outerSpacesTrimmed", "\xc2\xa0 \xe3\x80\x80hi there\xe2\x80\xa9 ", std::string("hi there")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusTextLimits, EncodedLengthAndPaddingRules) {
    const std::string full(192, 'x');
    ASSERT_EQ(base64(full).size(), 256U);
    EXPECT_EQ(decode(base64(full), 192), full);
    EXPECT_EQ(decode(base64(full + "y"), 192), std::nullopt);  // 260 characters
    EXPECT_EQ(encodedCapacity(2048), 2732U);
    // A 2,049-byte text fits 2,732 characters unpadded but not the field.
    EXPECT_EQ(decode(base64(std::string(2049, 'a')), 2048), std::nullopt);
    EXPECT_EQ(decode(base64(std::string(2048, 'a')), 2048), std::string(2048, 'a'));

    EXPECT_EQ(decode("QnVpbGQ=", 192), std::string("Build"));
    EXPECT_EQ(decode("QnVpbGQ", 192), std::string("Build"));
    EXPECT_EQ(decode("QnVpbG=", 192), std::nullopt);   // padded but not a multiple of 4
    EXPECT_EQ(decode("QnVpb", 192), std::nullopt);     // 1 modulo 4
    EXPECT_EQ(decode("Qn=pbGQ=", 192), std::nullopt);  // padding inside
    EXPECT_EQ(decode("Qn.pbGQ=", 192), std::nullopt);  // not base64
}

TEST(StatusTextPictograph, UsesExtendedPictographic) {
    EXPECT_TRUE(isPictograph(0x1F600));
    EXPECT_TRUE(isPictograph(0x2764));
    EXPECT_TRUE(isPictograph(0x00A9));
    EXPECT_FALSE(isPictograph(U'A'));
    EXPECT_FALSE(isPictograph(0x1F3FB));
    EXPECT_TRUE(isFormatCharacter(0xFEFF));
    EXPECT_FALSE(isFormatCharacter(0xFE0F));
}

}  // namespace
}  // namespace nuvik::keeper::status_text
