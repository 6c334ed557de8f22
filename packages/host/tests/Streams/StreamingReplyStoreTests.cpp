#include <gtest/gtest.h>

#include "Streams/StreamingReplyStore.hpp"
#include "Registry/RegistryRig.hpp"

namespace nuvik::host {
namespace {

using testing::at;
using Reply = StreamingReplyStore::Reply;

MessageDisplayBatch piece(std::string message, std::int64_t index, std::string delta, bool final = false) {
    return MessageDisplayBatch{std::move(message), index, final, std::move(delta)};
}

TEST(StreamingReplyStore, AssemblesPiecesAndMarksWhatIsMissing) {
    struct Case {
        std::string name;
        std::vector<MessageDisplayBatch> pieces;
        std::string text;
        bool complete;
        bool truncated;
    };
    const std::vector<Case> cases = {
        {"in order", {piece("m", 0, "Hel"), piece("m", 1, "lo"), piece("m", 2, "!", true)}, "Hello!", true, false},
        {"one lost", {piece("m", 0, "a"), piece("m", 2, "c")}, "ac", false, true},
        {"new message replaces", {piece("m", 0, "old"), piece("n", 0, "new")}, "new", false, false},
        {"new message starting late", {piece("m", 0, "old"), piece("n", 3, "late")}, "late", false, true},
        // A repeated piece is not appended twice, and the next gap still shows.
        {"repeated piece", {piece("m", 0, "a"), piece("m", 1, "b"), piece("m", 1, "b"), piece("m", 2, "c")},
         "abc", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamingReplyStore store;
        for (const auto& p : c.pieces) store.add(p, "agent", at(1));
        auto reply = store.reply("agent", at(2));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->text, c.text);
        EXPECT_EQ(reply->complete, c.complete);
        EXPECT_EQ(reply->truncated, c.truncated);
    }
}

TEST(StreamingReplyStore, KeepsTheLast8192CharactersAndHidesStaleReplies) {
    StreamingReplyStore store;
    store.add(piece("m", 0, std::string(6000, 'a')), "agent", at(0));
    store.add(piece("m", 1, std::string(3999, 'b') + "\u00e9"), "agent", at(0));
    auto reply = store.reply("agent", at(600));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->truncated);
    EXPECT_EQ(reply->text, std::string(4192, 'a') + std::string(3999, 'b') + "\u00e9");

    // Past ten minutes the reply is hidden but kept: a later piece continues it.
    EXPECT_FALSE(store.reply("agent", at(601)));
    store.add(piece("m", 2, "c"), "agent", at(700));
    reply = store.reply("agent", at(700));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->text.ends_with("\u00e9" "c"));
    EXPECT_EQ(reply->nextIndex, 3);
}

TEST(StreamingReplyStore, ShowsTheTextWithoutTrailingLineBreaksButStoresIt) {
    StreamingReplyStore store;
    store.add(piece("m", 0, "done \t\n\r\n\u2028\u0085\n\n"), "agent", at(0));
    EXPECT_EQ(store.reply("agent", at(0))->text, "done \t");
    EXPECT_EQ(store.replies().at("agent").text, "done \t\n\r\n\u2028\u0085\n\n");
}

TEST(StreamingReplyStore, EvictsTheOldestReplyBeyond64AndClears) {
    StreamingReplyStore store;
    for (int i = 0; i < 64; ++i) store.add(piece("m", 0, "x"), "agent" + std::to_string(i), at(100 + i));
    // The oldest is not the first inserted.
    store.add(piece("m", 1, "y"), "agent0", at(500));
    store.add(piece("m", 0, "z"), "agent64", at(501));
    EXPECT_EQ(store.replies().size(), 64u);
    EXPECT_FALSE(store.replies().contains("agent1"));
    EXPECT_TRUE(store.replies().contains("agent0"));
    EXPECT_TRUE(store.replies().contains("agent64"));

    store.clear("agent0");
    EXPECT_FALSE(store.reply("agent0", at(501)));
}

}  // namespace
}  // namespace nuvik::host
