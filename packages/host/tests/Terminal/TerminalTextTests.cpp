#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Terminal/TerminalText.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace {

struct ScreenCase {
    const char* name;
    std::string bytes;
    std::int64_t maxBytes;
    std::string expected;
};

TEST(TerminalText, ScreenCutsWithoutSplittingACharacter) {
    const std::string euro = "\xE2\x82\xAC";            // 3 bytes
    const std::string emoji = "\xF0\x9F\x98\x80";       // 4 bytes
    const std::string replacement = "\xEF\xBF\xBD";
    const std::vector<ScreenCase> cases = {
        {"partial three-byte tail", "ab" + euro, 4, "ab"},
        {"inside a four-byte emoji", "x" + emoji + "y", 4, "x"},
        {"right after a whole emoji", "x" + emoji + "y", 5, "x" + emoji},
        {"whole text under the limit", "plain", 100, "plain"},
        {"incomplete tail even under the limit", "ok\xE2\x82", 100, "ok"},
        {"ten invalid bytes", std::string(10, '\xFF'), 10, replacement + replacement + replacement},
        {"stray continuation bytes are replaced", "a\x80\x80", 10, "a" + replacement + replacement},
        {"lead followed by more than four bytes is not dropped", "\xE2\x80\x80\x80\x80", 5, "\xE2\x80\x80"},
        {"zero bytes", "abc", 0, ""},
        {"negative limit", "abc", -3, ""},
    };
    for (const auto& c : cases) {
        const auto text = TerminalText::screen(c.bytes, c.maxBytes);
        EXPECT_EQ(text, c.expected) << c.name;
        EXPECT_TRUE(nuvik::text::isValidUTF8(text)) << c.name;
        EXPECT_LE(static_cast<std::int64_t>(text.size()), std::max<std::int64_t>(c.maxBytes, 0)) << c.name;
    }
}

struct PasteCase {
    const char* name;
    std::string text;
    std::string expected;
};

TEST(TerminalText, PasteableStripsControlsAndMarkers) {
    const std::vector<PasteCase> cases = {
        {"CR LF becomes one LF", "a\r\nb", "a\nb"},
        {"lone CR becomes LF", "a\rb", "a\nb"},
        {"CR CR LF", "a\r\r\nb", "a\n\nb"},
        {"LF kept", "a\nb\n", "a\nb\n"},
        {"end marker removed", "before\x1b[201~after", "beforeafter"},
        {"start marker removed", "\x1b[200~text", "text"},
        {"marker rebuilt by a removal cannot survive", "\x1b[20\x1b[201~1~x", "[201~x"},
        {"ESC and BEL dropped, TAB kept", "a\x1b[31mred\x07\tb", "a[31mred\tb"},
        {"C1 control and DEL dropped", "a\xC2\x85" "b\x7f" "c", "abc"},
        {"non-ASCII kept", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"invalid UTF-8 replaced", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(TerminalText::pasteable(c.text), c.expected) << c.name;
}

TEST(TerminalText, PasteableCutsLongTextWithAnEllipsis) {
    const std::string exact(32'768, 'x');
    EXPECT_EQ(TerminalText::pasteable(exact), exact);
    const auto cut = TerminalText::pasteable(exact + "y");
    EXPECT_EQ(cut, std::string(32'767, 'x') + "\xE2\x80\xA6");
    // The limit counts what is left after the controls went.
    EXPECT_EQ(TerminalText::pasteable(exact + std::string(100, '\x1b')), exact);
}

TEST(TerminalText, BracketedOnlyWrapsPasteableText) {
    EXPECT_EQ(TerminalText::bracketed("line one\nline\ttwo"), "\x1b[200~line one\nline\ttwo\x1b[201~");
    for (std::string refused : {"a\rb", "a\x1b[201~b", "bell\x07", "c1\xC2\x9B", "bad\xFF"}) {
        EXPECT_FALSE(TerminalText::isPasteable(refused)) << refused;
        EXPECT_EQ(TerminalText::bracketed(refused), std::nullopt) << refused;
    }
    // What pasteable gives is always accepted.
    EXPECT_TRUE(TerminalText::bracketed(TerminalText::pasteable("x\r\ny\x1b[201~\x1b")).has_value());
}

TEST(TerminalText, KeyBytes) {
    const std::vector<std::pair<TerminalKey, std::string>> cases = {
        {TerminalKey::enter, "\r"},       {TerminalKey::escape, "\x1b"},   {TerminalKey::tab, "\t"},
        {TerminalKey::shiftTab, "\x1b[Z"}, {TerminalKey::up, "\x1b[A"},    {TerminalKey::down, "\x1b[B"},
        {TerminalKey::right, "\x1b[C"},   {TerminalKey::left, "\x1b[D"},   {TerminalKey::ctrlC, "\x03"},
        {TerminalKey::one, "1"},          {TerminalKey::five, "5"},        {TerminalKey::nine, "9"},
        {TerminalKey::yes, "y"},          {TerminalKey::no, "n"},          {TerminalKey::backspace, "\x7f"},
        {TerminalKey::ctrlA, "\x01"},     {TerminalKey::ctrlM, "\r"},      {TerminalKey::ctrlI, "\t"},
        {TerminalKey::ctrlZ, "\x1a"},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(TerminalText::bytes(key), expected) << rawValue(key);

    // Every key sends one to three bytes; each control key its letter's control byte.
    for (auto key : TerminalKeys::allCases()) {
        const auto sent = TerminalText::bytes(key);
        EXPECT_FALSE(sent.empty()) << rawValue(key);
        EXPECT_LE(sent.size(), 3u) << rawValue(key);
    }
    for (auto key : TerminalKeys::controlKeys())
        EXPECT_EQ(TerminalText::bytes(key), std::string(1, static_cast<char>(*controlLetter(key) - 'a' + 1)))
            << rawValue(key);
}

}  // namespace
}  // namespace nuvik::host
