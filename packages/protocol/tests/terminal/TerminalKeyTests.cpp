#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/terminal/TerminalKey.hpp"

namespace nuvik::test {
namespace {

using test::wire;

TEST(TerminalKey, WireStringsFollowTheTableInDeclarationOrder) {
    const std::vector<std::string> expected{
        "enter", "escape", "tab",   "shiftTab", "up",    "down",  "left",  "right", "ctrlC", "1",     "2",   "3",
        "y",     "n",      "backspace", "4",    "5",     "6",     "7",     "8",     "9",     "ctrlA", "ctrlB",
        "ctrlD", "ctrlE",  "ctrlF", "ctrlG",    "ctrlH", "ctrlI", "ctrlJ", "ctrlK", "ctrlL", "ctrlM", "ctrlN",
        "ctrlO", "ctrlP",  "ctrlQ", "ctrlR",    "ctrlS", "ctrlT", "ctrlU", "ctrlV", "ctrlW", "ctrlX", "ctrlY",
        "ctrlZ"};
    const auto& all = TerminalKeys::allCases();
    ASSERT_EQ(all.size(), 46u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(rawValue(all[i]), expected[i]) << i;
        EXPECT_EQ(wire(all[i]), "\"" + expected[i] + "\"");
        auto back = WireCoding::decoder().decode<TerminalKey>("\"" + expected[i] + "\"");
        ASSERT_TRUE(back) << expected[i];
        EXPECT_EQ(*back, all[i]);
    }
    EXPECT_EQ(all[8], TerminalKey::ctrlC);
    EXPECT_EQ(fromRawValue<TerminalKey>("1"), TerminalKey::one);
    EXPECT_EQ(fromRawValue<TerminalKey>("y"), TerminalKey::yes);
}

TEST(TerminalKey, RefusesCaseNamesOfCharacterKeysAndOtherSpellings) {
    for (const char* bad : {"\"one\"", "\"yes\"", "\"no\"", "\"nine\"", "\"Enter\"", "\"ctrlc\"", "\"CTRLC\"",
                            "\"0\"", "\"\"", "\" enter\"", "1", "null"}) {
        EXPECT_FALSE(WireCoding::decoder().decode<TerminalKey>(bad)) << bad;
    }
    EXPECT_EQ(fromRawValue<TerminalKey>("one"), std::nullopt);
}

TEST(TerminalKey, DigitAndControlLists) {
    EXPECT_EQ(TerminalKeys::digits(),
              (std::vector<TerminalKey>{TerminalKey::one, TerminalKey::two, TerminalKey::three, TerminalKey::four,
                                        TerminalKey::five, TerminalKey::six, TerminalKey::seven, TerminalKey::eight,
                                        TerminalKey::nine}));
    const auto& controls = TerminalKeys::controlKeys();
    ASSERT_EQ(controls.size(), 26u);
    EXPECT_EQ(controls[0], TerminalKey::ctrlA);
    EXPECT_EQ(controls[2], TerminalKey::ctrlC);
    EXPECT_EQ(controls[3], TerminalKey::ctrlD);
    EXPECT_EQ(controls[25], TerminalKey::ctrlZ);
    for (std::size_t i = 0; i < controls.size(); ++i)
        EXPECT_EQ(controlLetter(controls[i]), static_cast<char>('a' + i));
}

TEST(TerminalKey, ControlOfOneCharacter) {
    EXPECT_EQ(TerminalKeys::control("c"), TerminalKey::ctrlC);
    EXPECT_EQ(TerminalKeys::control("C"), TerminalKey::ctrlC);
    EXPECT_EQ(TerminalKeys::control("z"), TerminalKey::ctrlZ);
    for (const char* none : {"1", " ", "\xC3\xA9" /* é */, "e\xCC\x81" /* e + combining acute */, "ab", "", "[",
                             "@", "\xEF\xBD\x83" /* fullwidth c */})
        EXPECT_EQ(TerminalKeys::control(none), std::nullopt) << none;
}

TEST(TerminalKey, ControlLetterOnlyForControlKeys) {
    EXPECT_EQ(controlLetter(TerminalKey::ctrlZ), 'z');
    EXPECT_EQ(controlLetter(TerminalKey::ctrlC), 'c');
    for (TerminalKey key : {TerminalKey::enter, TerminalKey::right, TerminalKey::one, TerminalKey::yes,
                            TerminalKey::shiftTab, TerminalKey::backspace})
        EXPECT_EQ(controlLetter(key), std::nullopt) << rawValue(key);
}

TEST(TerminalSheetInput, JsonTable) {
    struct Case {
        const char* json;
        TerminalSheetInput value;
    } cases[] = {
        {R"({"key":{"_0":"tab"}})", TerminalSheetInputKey{TerminalKey::tab}},
        {R"({"key":{"_0":"1"}})", TerminalSheetInputKey{TerminalKey::one}},
        {R"({"key":{"_0":"ctrlC"}})", TerminalSheetInputKey{TerminalKey::ctrlC}},
        {R"({"paste":{"_0":""}})", TerminalSheetInputPaste{""}},
        {R"({"paste":{"_0":"l\u00e9 \ud83d\ude00\n"}})", TerminalSheetInputPaste{"l\xC3\xA9 \xF0\x9F\x98\x80\n"}},
    };
    for (const auto& c : cases) {
        auto back = WireCoding::decoder().decode<TerminalSheetInput>(c.json);
        ASSERT_TRUE(back) << c.json << ": " << back.error().message();
        EXPECT_EQ(*back, c.value) << c.json;
    }
    EXPECT_EQ(wire(TerminalSheetInput{TerminalSheetInputKey{TerminalKey::yes}}), R"({"key":{"_0":"y"}})");
    EXPECT_EQ(wire(TerminalSheetInput{TerminalSheetInputPaste{"a/b"}}), R"({"paste":{"_0":"a/b"}})");
    auto extra = WireCoding::decoder().decode<TerminalSheetInput>(R"({"paste":{"_0":"x"},"seq":1})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(*extra, TerminalSheetInput{TerminalSheetInputPaste{"x"}});
}

TEST(TerminalSheetInput, Refusals) {
    using K = DecodingError::Kind;
    struct Case {
        const char* json;
        K kind;
    } cases[] = {
        {R"({"key":{"_0":"one"}})", K::dataCorrupted},
        {R"({"key":{}})", K::keyNotFound},
        {R"({"paste":{}})", K::keyNotFound},
        {R"({"paste":{"_0":5}})", K::typeMismatch},
        {R"({"key":{"_0":"tab"},"paste":{"_0":"x"}})", K::typeMismatch},
        {R"({})", K::typeMismatch},
        {R"({"key":"tab"})", K::typeMismatch},
    };
    for (const auto& c : cases) {
        auto r = WireCoding::decoder().decode<TerminalSheetInput>(c.json);
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().kind, c.kind) << c.json << ": " << r.error().message();
    }
    auto two = WireCoding::decoder().decode<TerminalSheetInput>(R"({"key":{"_0":"tab"},"paste":{"_0":"x"}})");
    EXPECT_EQ(two.error().debugDescription, "Invalid number of keys found, expected one.");
}

}  // namespace
}  // namespace nuvik::test

namespace nuvik::test {
namespace {

TEST(TerminalSheetInput, OfferedOnlyWhenNothingWaitsAndKeysAreTaken) {
    const SessionCapabilities keys{SessionCapabilities::sendKeys, SessionCapabilities::readScreen};
    const SessionCapabilities noKeys{SessionCapabilities::sendText, SessionCapabilities::readScreen};
    for (const auto& state : {SessionState::needsYou(NeedsYouReason::input), SessionState::working(),
                              SessionState::idle(), SessionState::done(), SessionState::failed(),
                              SessionState::unknown()}) {
        EXPECT_TRUE(acceptsSheetInput(false, state, keys));
        EXPECT_FALSE(acceptsSheetInput(false, state, noKeys));
        EXPECT_FALSE(acceptsSheetInput(true, state, keys));
    }
    EXPECT_FALSE(acceptsSheetInput(false, SessionState::needsYou(NeedsYouReason::permission), keys));
    EXPECT_FALSE(acceptsSheetInput(false, SessionState::needsYou(NeedsYouReason::question), keys));
    EXPECT_FALSE(acceptsSheetInput(false, SessionState::idle(), SessionCapabilities{}));
}

}  // namespace
}  // namespace nuvik::test
