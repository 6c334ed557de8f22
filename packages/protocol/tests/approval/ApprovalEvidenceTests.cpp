// Approval evidence: digest form, pages, and a client's checked reading.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "nuvik/approval/ApprovalEvidence.hpp"

namespace nuvik {
namespace {

const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Reads `evidence` as a client would, with the host's pages.
std::expected<std::string, ApprovalEvidenceError> readAll(const ApprovalEvidence& record, std::string_view evidence) {
    auto reader = ApprovalEvidenceReader::start(record);
    if (!reader) return std::unexpected(reader.error());
    while (!reader->isComplete()) {
        auto page = ApprovalEvidence::page(evidence, reader->nextOffset());
        if (!page) return std::unexpected(ApprovalEvidenceError::incomplete);
        if (auto r = reader->append(*page); !r) return std::unexpected(r.error());
    }
    return reader->text();
}

TEST(ApprovalEvidence, DigestsTheExactBytes) {
    EXPECT_EQ(ApprovalEvidence::hash(""), emptyDigest);
    EXPECT_EQ(ApprovalEvidence::hash("abc"), abcDigest);
    EXPECT_EQ(ApprovalEvidence::of(""), (ApprovalEvidence{0, emptyDigest}));
    EXPECT_EQ(ApprovalEvidence::of("abc"), (ApprovalEvidence{3, abcDigest}));
    EXPECT_EQ(ApprovalEvidence::of(std::string("a\0b", 3)).byteCount, 3);
    EXPECT_EQ((ApprovalEvidence{3, abcDigest}).reviewedID("perm-7"), "perm-7/" + abcDigest);
    std::unordered_set<ApprovalEvidence> set{ApprovalEvidence::of("abc"), ApprovalEvidence::of("abc"), ApprovalEvidence::of("")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(ApprovalEvidence, CodesBothKeysAndTakesTheRecordAsSent) {
    EXPECT_EQ(WireCoding::wireEncoder().encode(ApprovalEvidence{3, abcDigest}).value(),
              R"({"byteCount":3,"digest":")" + abcDigest + R"("})");
    auto extra = WireCoding::decoder().decode<ApprovalEvidence>(R"({"byteCount":3,"digest":")" + abcDigest + R"(","page":1})");
    ASSERT_TRUE(extra.has_value());
    EXPECT_EQ(*extra, (ApprovalEvidence{3, abcDigest}));
    auto hostile = WireCoding::decoder().decode<ApprovalEvidence>(R"({"byteCount":-5,"digest":"x"})");
    ASSERT_TRUE(hostile.has_value());
    EXPECT_FALSE(hostile->isWellFormed());

    struct Case {
        std::string json;
        DecodingError::Kind kind;
    };
    const std::vector<Case> refusals{
        {R"({"digest":")" + abcDigest + R"("})", DecodingError::Kind::keyNotFound},
        {R"({"byteCount":3})", DecodingError::Kind::keyNotFound},
        {R"({"byteCount":"3","digest":"d"})", DecodingError::Kind::typeMismatch},
        {R"({"byteCount":3.5,"digest":"d"})", DecodingError::Kind::dataCorrupted},
        {R"({"byteCount":3,"digest":7})", DecodingError::Kind::typeMismatch},
    };
    for (const auto& c : refusals) {
        auto r = WireCoding::decoder().decode<ApprovalEvidence>(c.json);
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error().kind, c.kind) << c.json;
    }
}

TEST(ApprovalEvidence, PagesAreFullExceptTheLast) {
    std::string exact(32'768, 'a');
    EXPECT_EQ(ApprovalEvidence::page(exact, 0)->size(), 32'768u);
    EXPECT_FALSE(ApprovalEvidence::page(exact, 32'768).has_value());

    std::string longer = exact + "b";
    EXPECT_EQ(ApprovalEvidence::page(longer, 0)->size(), 32'768u);
    EXPECT_EQ(*ApprovalEvidence::page(longer, 32'768), "b");
    EXPECT_FALSE(ApprovalEvidence::page(longer, 32'769).has_value());
    EXPECT_FALSE(ApprovalEvidence::page(longer, -1).has_value());
    EXPECT_FALSE(ApprovalEvidence::page("", 0).has_value());  // empty evidence has no page
}

TEST(ApprovalEvidence, ReaderAcceptsWholeMatchingText) {
    for (std::size_t size : {std::size_t{1}, std::size_t{32'768}, std::size_t{32'769}, std::size_t{100'000}}) {
        std::string evidence(size, 'x');
        evidence[size - 1] = 'z';
        auto text = readAll(ApprovalEvidence::of(evidence), evidence);
        ASSERT_TRUE(text.has_value()) << size;
        EXPECT_EQ(*text, evidence);
    }
    auto empty = readAll(ApprovalEvidence::of(""), "");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, "");
}

TEST(ApprovalEvidence, ReaderRefusesMalformedRecordsBeforeReading) {
    const std::vector<ApprovalEvidence> records{
        {-1, emptyDigest},
        {ApprovalEvidence::maxBytes + 1, abcDigest},
        {std::numeric_limits<std::int64_t>::max(), abcDigest},
        {3, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {3, abcDigest.substr(0, 63)},
        {3, abcDigest + "0"},
        {3, "g" + abcDigest.substr(1)},
        {3, ""},
    };
    for (const auto& record : records) {
        auto reader = ApprovalEvidenceReader::start(record);
        ASSERT_FALSE(reader.has_value()) << record.byteCount << " " << record.digest;
        EXPECT_EQ(reader.error(), ApprovalEvidenceError::invalidRecord);
    }
    EXPECT_TRUE(ApprovalEvidenceReader::start({ApprovalEvidence::maxBytes, abcDigest}).has_value());
}

TEST(ApprovalEvidence, ReaderRefusesChangedOrForeignEvidence) {
    std::string evidence(40'000, 'q');
    auto reader = ApprovalEvidenceReader::start(ApprovalEvidence::of(evidence));
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->append(evidence.substr(0, 1000)).error(), ApprovalEvidenceError::changed);
    EXPECT_EQ(reader->append(evidence.substr(0, 32'768)).error(), ApprovalEvidenceError::changed);  // no recovery
    EXPECT_EQ(reader->text().error(), ApprovalEvidenceError::changed);

    reader = ApprovalEvidenceReader::start(ApprovalEvidence::of(evidence));
    ASSERT_TRUE(reader->append(evidence.substr(0, 32'768)).has_value());
    EXPECT_EQ(reader->text().error(), ApprovalEvidenceError::incomplete);
    EXPECT_EQ(reader->append(evidence.substr(32'768) + "!").error(), ApprovalEvidenceError::changed);

    // Same size, other bytes.
    std::string other = evidence;
    other[39'999] = 'r';
    EXPECT_EQ(readAll(ApprovalEvidence::of(evidence), other).error(), ApprovalEvidenceError::digestMismatch);

    std::string binary = "ok\xFF";
    EXPECT_EQ(readAll(ApprovalEvidence::of(binary), binary).error(), ApprovalEvidenceError::notText);

    auto complete = ApprovalEvidenceReader::start(ApprovalEvidence::of("ab"));
    ASSERT_TRUE(complete->append("ab").has_value());
    EXPECT_EQ(complete->append("c").error(), ApprovalEvidenceError::changed);  // nothing is past the end
}

}  // namespace
}  // namespace nuvik
