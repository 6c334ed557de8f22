#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/terminal/StreamingText.hpp"
#include "nuvik/terminal/TerminalHistory.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik {
namespace {

using test::wire;

TEST(TerminalHistory, JSONForms) {
    TerminalHistory page{"$ ls\n", 80, TerminalHistoryCursor{std::string(64, 'a'), 4096}};
    const std::string text = R"({"columns":80,"older":{"instance":")" + std::string(64, 'a') +
                             R"(","offset":4096},"text":"$ ls\n"})";
    EXPECT_EQ(wire(page), text);
    auto back = WireCoding::decoder().decode<TerminalHistory>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, page);
    EXPECT_EQ(wire(TerminalHistory{"", std::nullopt, std::nullopt}), R"({"text":""})");
    EXPECT_FALSE(WireCoding::decoder().decode<TerminalHistoryCursor>(R"({"instance":"x","offset":-1})"));
    EXPECT_FALSE(WireCoding::decoder().decode<TerminalHistory>(R"({"columns":80})"));
}

TEST(TerminalHistory, CursorAndPageBounds) {
    const std::string id(64, 'f');
    struct Case {
        const char* name;
        TerminalHistory page;
        bool bounded;
    } cases[] = {
        {"empty, no cursor", {"", std::nullopt, std::nullopt}, true},
        {"valid cursor", {"x", std::nullopt, TerminalHistoryCursor{id, 1}}, true},
        {"63-byte instance", {"x", std::nullopt, TerminalHistoryCursor{std::string(63, 'f'), 1}}, false},
        {"65-byte instance", {"x", std::nullopt, TerminalHistoryCursor{std::string(65, 'f'), 1}}, false},
        {"zero offset", {"x", std::nullopt, TerminalHistoryCursor{id, 0}}, false},
        // 64 bytes, but only 32 characters: the rule counts bytes.
        {"two-byte instance", {"x", std::nullopt, TerminalHistoryCursor{[] {
             std::string s;
             for (int i = 0; i < 32; ++i) s += "\xC3\xA9";
             return s;
         }(), 9}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.page.isBounded(), c.bounded) << c.name;

    std::string limit(555, '\n');
    limit += std::string(98304 - 555, 'x');
    EXPECT_TRUE((TerminalHistory{limit, std::nullopt, std::nullopt}).isBounded());
    EXPECT_FALSE((TerminalHistory{limit + "x", std::nullopt, std::nullopt}).isBounded());
    std::string moreRows = limit;
    moreRows.back() = '\n';
    EXPECT_FALSE((TerminalHistory{moreRows, std::nullopt, std::nullopt}).isBounded());
    EXPECT_TRUE((TerminalHistory{std::string(600, '\r'), std::nullopt, std::nullopt}).isBounded());
}

TEST(StreamingText, TailCapCountsCharacters) {
    const Date at = DateCoding::parse("2026-12-17T08:20:05Z").value();
    std::string exact;
    for (std::size_t i = 0; i < 8192; ++i) exact += "e\xCC\x81";  // one character, two scalars
    StreamingText kept("s", exact, StreamingText::Source::hook, false, false, at);
    EXPECT_EQ(kept.text, exact);
    EXPECT_FALSE(kept.truncated);
    StreamingText keptFlag("s", "short", StreamingText::Source::hook, false, true, at);
    EXPECT_TRUE(keptFlag.truncated);

    StreamingText cut("s", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" + exact, StreamingText::Source::screen, true, false, at);
    EXPECT_EQ(cut.text, exact);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(text::graphemeCount(cut.text), 8192u);
    EXPECT_TRUE(cut.complete);
}

TEST(StreamingText, JSONAndTolerantSource) {
    const Date at = DateCoding::parse("2026-12-17T08:20:05Z").value();
    StreamingText value("s1", "Hi", StreamingText::Source::hook, true, false, at);
    const std::string text =
        R"({"complete":true,"sessionId":"s1","source":"hook","text":"Hi","truncated":false,"updatedAt":"2026-12-17T08:20:05Z"})";
    EXPECT_EQ(wire(value), text);

    std::string other = text;
    other.replace(other.find("\"hook\""), 6, "\"terminal\"");
    auto read = WireCoding::decoder().decode<StreamingText>(other);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->source, StreamingText::Source::unknown);
    EXPECT_NE(wire(*read).find(R"("source":"unknown")"), std::string::npos);
    EXPECT_EQ(fromRawValue<StreamingTextSource>("terminal"), std::nullopt);
    EXPECT_EQ(fromRawValue<StreamingTextSource>("screen"), StreamingTextSource::screen);

    std::string numeric = text;
    numeric.replace(numeric.find("\"hook\""), 6, "3");
    EXPECT_FALSE(WireCoding::decoder().decode<StreamingText>(numeric));
    std::string missing = text;
    missing.replace(missing.find(R"("truncated":false,)"), 18, "");
    EXPECT_FALSE(WireCoding::decoder().decode<StreamingText>(missing));

    // Decoding applies no cap.
    std::string longText(9000, 'z');
    std::string longJSON = R"({"complete":false,"sessionId":"s","source":"screen","text":")" + longText +
                           R"(","truncated":false,"updatedAt":"2026-12-17T08:20:05Z"})";
    auto longRead = WireCoding::decoder().decode<StreamingText>(longJSON);
    ASSERT_TRUE(longRead);
    EXPECT_EQ(longRead->text.size(), 9000u);
    EXPECT_FALSE(longRead->truncated);
}

}  // namespace
}  // namespace nuvik
