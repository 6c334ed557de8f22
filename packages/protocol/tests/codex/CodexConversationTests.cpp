#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/codex/CodexConversation.hpp"

namespace nuvik {
namespace {

using test::wire;
using test::read;

const UUID kScope = UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E").value();
const UUID kThread = UUID::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7").value();

TEST(CodexConversation, ReadJSON) {
    CodexConversationRead listing{"s1", kScope, std::nullopt};
    CodexConversationRead reading{"s1", kScope, kThread};
    EXPECT_EQ(wire(listing), R"({"scope":"0F8FAD5B-D9CB-469F-A165-70867728950E","sessionId":"s1"})");
    EXPECT_EQ(wire(reading), R"({"scope":"0F8FAD5B-D9CB-469F-A165-70867728950E","sessionId":"s1",)"
                             R"("thread":"7C9E6679-7425-40DE-944B-E07FC1F90AE7"})");
    EXPECT_NE(listing, reading);
    auto nullThread =
        read<CodexConversationRead>(R"({"scope":"0f8fad5b-d9cb-469f-a165-70867728950e","sessionId":"s1","thread":null})");
    ASSERT_TRUE(nullThread);
    EXPECT_EQ(*nullThread, listing);
    EXPECT_FALSE(read<CodexConversationRead>(R"({"sessionId":"s1"})"));
    EXPECT_FALSE(read<CodexConversationRead>(R"({"scope":"nope","sessionId":"s1"})"));
}

TEST(CodexConversation, PageJSON) {
    CodexConversationPage empty{{"s1", kScope, std::nullopt}, {}, {}};
    const std::string emptyText =
        R"({"choices":[],"entries":[],"read":{"scope":"0F8FAD5B-D9CB-469F-A165-70867728950E","sessionId":"s1"}})";
    EXPECT_EQ(wire(empty), emptyText);
    auto back = read<CodexConversationPage>(emptyText);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, empty);

    CodexConversationPage page{{"s1", kScope, kThread},
                               {{kThread, "Fix login", DateCoding::parse("2026-12-17T08:20:05Z").value()}},
                               {TranscriptEntry::make("e1", TranscriptEntry::Role::assistant, "Done.")}};
    const std::string text = wire(page);
    EXPECT_NE(text.find(R"("choices":[{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","title":"Fix login",)"
                        R"("updatedAt":"2026-12-17T08:20:05Z"}])"),
              std::string::npos);
    EXPECT_NE(text.find(R"("entries":[{"id":"e1","role":"assistant","text":"Done."}])"), std::string::npos);
    auto full = read<CodexConversationPage>(text);
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, page);

    for (const char* key : {"entries", "choices", "read"}) {
        std::string missing = emptyText;
        auto j = read<CodexConversationPage>(emptyText);
        ASSERT_TRUE(j);
        // Remove one key from the literal text.
        const std::string needle = std::string("\"") + key + "\":";
        auto at = missing.find(needle);
        auto end = std::string_view(key) == "read" ? missing.size() - 1 : missing.find(',', at) + 1;
        missing.erase(at, end - at);
        if (missing[missing.size() - 2] == ',') missing.erase(missing.size() - 2, 1);
        auto r = read<CodexConversationPage>(missing);
        ASSERT_FALSE(r) << missing;
        EXPECT_EQ(r.error().kind, DecodingError::Kind::keyNotFound) << missing;
    }
}

TEST(CodexConversation, ChoicesCompareByEveryField) {
    const Date at = DateCoding::parse("2026-12-17T08:20:05Z").value();
    EXPECT_NE((CodexConversationChoice{kThread, "A", at}), (CodexConversationChoice{kThread, "B", at}));
    EXPECT_EQ((CodexConversationChoice{kThread, "A", at}), (CodexConversationChoice{kThread, "A", at}));
}

}  // namespace
}  // namespace nuvik
