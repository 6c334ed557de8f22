#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/transcript/TranscriptPage.hpp"

namespace nuvik::test {
namespace {

using test::expectDecodeFailure;
using test::wire;

TEST(TranscriptPage, JsonTable) {
    TranscriptPage page{"r1", "s1", "e9", {TranscriptEntry::make("e1", TranscriptEntry::Role::user, "hi")}, true};
    const std::string json =
        R"({"before":"e9","entries":[{"id":"e1","role":"user","text":"hi"}],"hasEarlier":true,"requestId":"r1","sessionId":"s1"})";
    EXPECT_EQ(wire(page), json);
    auto back = WireCoding::decoder().decode<TranscriptPage>(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, page);

    auto noBefore = WireCoding::decoder().decode<TranscriptPage>(
        R"({"entries":[],"hasEarlier":false,"requestId":"r","sessionId":"s","before":null})");
    ASSERT_TRUE(noBefore);
    EXPECT_EQ(noBefore->before, std::nullopt);
    EXPECT_EQ(wire(*noBefore), R"({"entries":[],"hasEarlier":false,"requestId":"r","sessionId":"s"})");
}

TEST(TranscriptPage, Refusals) {
    using K = DecodingError::Kind;
    struct Case {
        const char* json;
        K kind;
        const char* path;
    } cases[] = {
        {R"({"entries":[],"requestId":"r","sessionId":"s"})", K::keyNotFound, ""},
        {R"({"hasEarlier":true,"requestId":"r","sessionId":"s"})", K::keyNotFound, ""},
        {R"({"entries":[],"hasEarlier":true,"sessionId":"s"})", K::keyNotFound, ""},
        {R"({"entries":[],"hasEarlier":1,"requestId":"r","sessionId":"s"})", K::typeMismatch, "hasEarlier"},
        // One bad entry fails the whole page.
        {R"({"entries":[{"id":"a","role":"user","text":"x"},{"id":"b","role":"bot","text":"y"}],)"
         R"("hasEarlier":true,"requestId":"r","sessionId":"s"})",
         K::dataCorrupted, "entries[1].role"},
    };
    for (const auto& c : cases) expectDecodeFailure<TranscriptPage>(c.json, c.kind, c.path);
}

TEST(TranscriptUnavailable, JsonTable) {
    TranscriptUnavailable notice{"s1", WireError(WireErrorCode::unknownSession, "No such session.")};
    const std::string json = R"({"error":{"code":"unknownSession","message":"No such session."},"sessionId":"s1"})";
    EXPECT_EQ(wire(notice), json);
    auto back = WireCoding::decoder().decode<TranscriptUnavailable>(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, notice);
    for (const char* bad : {R"({"sessionId":"s1"})", R"({"error":{"code":"refused","message":"m"}})",
                            R"({"error":{"code":"nope","message":"m"},"sessionId":"s1"})"})
        EXPECT_FALSE(WireCoding::decoder().decode<TranscriptUnavailable>(bad)) << bad;
}

}  // namespace
}  // namespace nuvik::test
