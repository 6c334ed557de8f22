#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "nuvik/queue/QueueReview.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik::test {
namespace {

using Role = TranscriptEntry::Role;
using Kind = TranscriptEntry::Kind;

const UUID turnA = UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E").value();
const UUID turnB = UUID::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7").value();

TranscriptEntry queued(std::string id, std::string text, Role role = Role::user) {
    return TranscriptEntry::make(std::move(id), role, std::move(text), std::nullopt, std::nullopt, std::nullopt,
                                 Kind::queued);
}

Data digestOf(const std::string& bytes) {
    std::vector<std::uint8_t> out(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
    return Data(out);
}

std::string beLength(std::uint64_t n) {
    std::string out(8, '\0');
    for (int i = 7; i >= 0; --i, n >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(n & 0xFF);
    return out;
}

TEST(QueueReview, DigestOfLengthPrefixedQueuedUserEntries) {
    std::vector<TranscriptEntry> entries{
        TranscriptEntry::make("u0", Role::user, "taken already"),
        queued("q1", "h\xC3\xA9"),  // "hé": 3 bytes, 2 characters
        TranscriptEntry::make("a1", Role::assistant, "working", std::nullopt, std::nullopt, std::nullopt,
                              Kind::peerMessage),
        queued("", ""),
    };
    entries[1].timestamp = DateCoding::parse("2026-01-01T00:00:00Z");
    auto review = QueueReview::make(turnA, entries);
    ASSERT_TRUE(review);
    EXPECT_EQ(review->turn, turnA);
    EXPECT_EQ(review->digest.size(), 32u);
    std::string hashed = beLength(2) + "q1" + beLength(3) + "h\xC3\xA9" + beLength(0) + beLength(0);
    EXPECT_EQ(review->digest, digestOf(hashed));

    // Only id and text take part.
    entries[1].timestamp.reset();
    entries[1].userImageIDs = std::vector<std::string>{"img"};
    EXPECT_EQ(QueueReview::make(turnA, entries), review);
}

TEST(QueueReview, NoTokenWithoutQueuedUserEntriesOnly) {
    EXPECT_EQ(QueueReview::make(turnA, {}), std::nullopt);
    EXPECT_EQ(QueueReview::make(turnA, {TranscriptEntry::make("u", Role::user, "x")}), std::nullopt);
    EXPECT_EQ(QueueReview::make(turnA, {queued("q1", "a"), queued("q2", "b", Role::assistant)}), std::nullopt);
}

TEST(QueueReview, DigestsSeparateIdsTextsOrderAndTurn) {
    auto digest = [](std::vector<TranscriptEntry> entries) { return QueueReview::make(turnA, entries).value().digest; };
    EXPECT_NE(digest({queued("1", "same"), queued("2", "same")}), digest({queued("3", "same"), queued("4", "same")}));
    EXPECT_NE(digest({queued("1", "a"), queued("2", "b")}), digest({queued("2", "b"), queued("1", "a")}));
    EXPECT_NE(digest({queued("ab", "c")}), digest({queued("a", "bc")}));
    EXPECT_EQ(digest({queued("1", "a")}), digest({queued("1", "a")}));

    auto a = QueueReview::make(turnA, {queued("1", "a")});
    auto b = QueueReview::make(turnB, {queued("1", "a")});
    EXPECT_EQ(a->digest, b->digest);
    EXPECT_NE(a, b);
}

TEST(QueueReview, JsonTable) {
    QueueReview review{turnA, Data::fromString("0123456789abcdef0123456789abcdef")};
    const std::string json =
        R"({"digest":"MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=","turn":"0F8FAD5B-D9CB-469F-A165-70867728950E"})";
    EXPECT_EQ(WireCoding::wireEncoder().encode(review).value(), json);
    auto back = WireCoding::decoder().decode<QueueReview>(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, review);

    // Any digest length decodes; lower-case UUIDs are read.
    auto shortDigest =
        WireCoding::decoder().decode<QueueReview>(R"({"digest":"AA==","turn":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
    ASSERT_TRUE(shortDigest);
    EXPECT_EQ(shortDigest->digest.size(), 1u);
    EXPECT_EQ(shortDigest->turn, turnA);

    for (const char* bad : {R"({"turn":"0F8FAD5B-D9CB-469F-A165-70867728950E"})", R"({"digest":"AA=="})",
                            R"({"digest":"AA","turn":"0F8FAD5B-D9CB-469F-A165-70867728950E"})",
                            R"({"digest":"AA==","turn":"not-a-uuid"})"})
        EXPECT_FALSE(WireCoding::decoder().decode<QueueReview>(bad)) << bad;
}

}  // namespace
}  // namespace nuvik::test
