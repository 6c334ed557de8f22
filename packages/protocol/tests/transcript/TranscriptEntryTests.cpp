#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik::test {
namespace {

using test::expectDecodeFailure;
using test::wire;

Date at(const char* text) { return DateCoding::parse(text).value(); }

std::size_t scalarCount(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(ToolResult, OutputIsCappedInScalars) {
    const std::string ellipsis = "\u2026";
    auto exact = ToolResult::make(std::nullopt, std::nullopt, repeat("a", 2048), {});
    EXPECT_EQ(exact.output, repeat("a", 2048));

    auto over = ToolResult::make(std::nullopt, std::nullopt, repeat("a", 2049), {});
    EXPECT_EQ(over.output, repeat("a", 2047) + ellipsis);

    // 1,500 flags = 3,000 scalars: 1,023 whole flags, one lone indicator, "…".
    const std::string flag = "\U0001F1E9\U0001F1EA";
    auto flags = ToolResult::make(std::nullopt, std::nullopt, repeat(flag, 1500), {});
    ASSERT_TRUE(flags.output);
    EXPECT_EQ(scalarCount(*flags.output), 2048u);
    EXPECT_EQ(*flags.output, repeat(flag, 1023) + "\U0001F1E9" + ellipsis);

    auto multibyte = ToolResult::make(std::nullopt, std::nullopt, repeat("\xC3\xA9", 3000), {});
    EXPECT_EQ(*multibyte.output, repeat("\xC3\xA9", 2047) + ellipsis);
}

TEST(ToolResult, ImageIDsKeepTheFirstFourAndOtherFieldsStay) {
    auto five = ToolResult::make(true, at("2026-01-02T03:04:05Z"), std::nullopt, {"a", "b", "c", "d", "e"});
    EXPECT_EQ(five.imageIDs, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(five.failed, true);
    EXPECT_EQ(five.endedAt, at("2026-01-02T03:04:05Z"));
    EXPECT_EQ(five.output, std::nullopt);
    auto four = ToolResult::make(false, std::nullopt, "", {"a", "b", "c", "d"});
    EXPECT_EQ(four.imageIDs.size(), 4u);
    EXPECT_EQ(four.output, "");
}

TEST(ToolResult, JsonTable) {
    struct Case {
        const char* json;
        ToolResult value;
    } cases[] = {
        {R"({"imageIDs":[]})", ToolResult{}},
        {R"({"endedAt":"2026-01-02T03:04:05Z","failed":false,"imageIDs":["i1"],"output":"ok"})",
         ToolResult{false, at("2026-01-02T03:04:05Z"), "ok", {"i1"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wire(c.value), c.json);
        auto back = WireCoding::decoder().decode<ToolResult>(c.json);
        ASSERT_TRUE(back) << c.json;
        EXPECT_EQ(*back, c.value);
    }
    auto nulls = WireCoding::decoder().decode<ToolResult>(R"({"failed":null,"output":null,"imageIDs":[]})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*nulls, ToolResult{});

    // Decoding applies no cap.
    std::string longOutput = repeat("x", 10000);
    auto whole = WireCoding::decoder().decode<ToolResult>(R"({"imageIDs":["1","2","3","4","5"],"output":")" +
                                                           longOutput + "\"}");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->output, longOutput);
    EXPECT_EQ(whole->imageIDs.size(), 5u);

    for (const char* bad : {R"({})", R"({"output":"x"})", R"({"imageIDs":[1]})", R"({"imageIDs":"a"})",
                            R"({"imageIDs":[],"failed":"true"})"})
        EXPECT_FALSE(WireCoding::decoder().decode<ToolResult>(bad)) << bad;
}

TEST(TranscriptEntry, MinimalEntryHasOnlyItsThreeKeys) {
    auto entry = TranscriptEntry::make("e1", TranscriptEntry::Role::assistant, "Hi");
    EXPECT_EQ(wire(entry), R"({"id":"e1","role":"assistant","text":"Hi"})");
}

TEST(TranscriptEntry, JsonTable) {
    TranscriptEntry full = TranscriptEntry::make("t/1", TranscriptEntry::Role::tool, "ls -la", "Bash",
                                                 at("2026-03-04T05:06:07Z"), 1234, TranscriptEntry::Kind::queued);
    full.toolFilePaths = std::vector<std::string>{"/a/b.txt"};
    full.fileSizes = std::map<std::string, std::int64_t>{{"/a/b.txt", 12}, {"img", -1}};
    full.fileRefusals = std::map<std::string, FilePreviewRefusal>{{"/a/b.txt", FilePreviewRefusal::tooLarge}};
    full.toolResult = ToolResult{true, std::nullopt, "no", {}};
    full.userImageIDs = std::vector<std::string>{"u1"};
    struct Case {
        std::string json;
        TranscriptEntry value;
    } cases[] = {
        {R"({"fileRefusals":{"/a/b.txt":"tooLarge"},"fileSizes":{"/a/b.txt":12,"img":-1},"id":"t/1","kind":"queued",)"
         R"("role":"tool","text":"ls -la","timestamp":"2026-03-04T05:06:07Z","toolFilePaths":["/a/b.txt"],)"
         R"("toolName":"Bash","toolResult":{"failed":true,"imageIDs":[],"output":"no"},"turnDurationMs":1234,)"
         R"("userImageIDs":["u1"]})",
         full},
        {R"({"id":"","role":"system","text":"","kind":"compactionSummary"})",
         TranscriptEntry::make("", TranscriptEntry::Role::system, "", std::nullopt, std::nullopt, std::nullopt,
                               TranscriptEntry::Kind::compactionSummary)},
        {R"({"id":"p","role":"user","text":"hé","kind":"peerMessage"})",
         TranscriptEntry::make("p", TranscriptEntry::Role::user, "h\xC3\xA9", std::nullopt, std::nullopt,
                               std::nullopt, TranscriptEntry::Kind::peerMessage)},
        {R"({"id":"n","role":"user","text":"x","kind":null,"toolResult":null,"fileSizes":null})",
         TranscriptEntry::make("n", TranscriptEntry::Role::user, "x")},
    };
    for (const auto& c : cases) {
        auto back = WireCoding::decoder().decode<TranscriptEntry>(c.json);
        ASSERT_TRUE(back) << c.json << ": " << back.error().message();
        EXPECT_EQ(*back, c.value) << c.json;
    }
    EXPECT_EQ(wire(full), cases[0].json);
}

TEST(TranscriptEntry, Refusals) {
    using K = DecodingError::Kind;
    struct Case {
        const char* json;
        K kind;
        const char* path;
    } cases[] = {
        {R"({"role":"user","text":"x"})", K::keyNotFound, ""},
        {R"({"id":"a","text":"x"})", K::keyNotFound, ""},
        {R"({"id":"a","role":"user"})", K::keyNotFound, ""},
        {R"({"id":1,"role":"user","text":"x"})", K::typeMismatch, "id"},
        {R"({"id":"a","role":"User","text":"x"})", K::dataCorrupted, "role"},
        {R"({"id":"a","role":"agent","text":"x"})", K::dataCorrupted, "role"},
        {R"({"id":"a","role":"user","text":"x","kind":"Queued"})", K::dataCorrupted, "kind"},
        {R"({"id":"a","role":"user","text":"x","kind":"note"})", K::dataCorrupted, "kind"},
        {R"({"id":"a","role":"user","text":"x","fileRefusals":{"/p":"secret"}})", K::dataCorrupted, "fileRefusals./p"},
        {R"({"id":"a","role":"user","text":"x","fileSizes":{"/p":1.5}})", K::dataCorrupted, "fileSizes./p"},
        {R"({"id":"a","role":"user","text":"x","toolResult":{"output":"o"}})", K::keyNotFound, "toolResult"},
        {R"({"id":"a","role":"user","text":"x","turnDurationMs":"5"})", K::typeMismatch, "turnDurationMs"},
    };
    for (const auto& c : cases) expectDecodeFailure<TranscriptEntry>(c.json, c.kind, c.path);
}

TEST(TranscriptEntry, EqualityCoversEveryField) {
    auto a = TranscriptEntry::make("a", TranscriptEntry::Role::user, "x", std::nullopt, at("2026-01-01T00:00:00Z"));
    auto b = a;
    b.timestamp = at("2026-01-01T00:00:01Z");
    EXPECT_NE(a, b);
    b = a;
    b.toolResult = ToolResult{};
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace nuvik::test
