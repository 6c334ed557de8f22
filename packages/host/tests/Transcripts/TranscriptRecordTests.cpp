#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Files/BoundedFile.hpp"
#include "Transcripts/TranscriptRecord.hpp"
#include "Transcripts/TranscriptFixtures.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

TEST(TranscriptRecord, KeepsOnlyObjectLinesWithTheirOffsetInTheFile) {
    // Read from offset 100 of some file: a one-byte line that is no JSON, a
    // blank line, an object, a list, an object with a CR and blanks around
    // it, and an object still being written.
    const std::string objectLine = R"({"type":"user","n":1})";
    const std::string paddedLine = " \t{\"n\":2} \r";
    const std::string bytes = "x\n\n" + objectLine + "\n[1,2]\n" + paddedLine + "\n{\"n\":3,\"te";
    const auto records = TranscriptRecord::records(bytes, 100);
    ASSERT_EQ(records.size(), 2u);

    EXPECT_EQ(records[0].offset, 103u);
    EXPECT_EQ(records[0].bytes, objectLine);
    EXPECT_EQ(records[0].object, Json::parse(objectLine));

    const auto paddedOffset = 100 + bytes.find(paddedLine);
    EXPECT_EQ(records[1].offset, paddedOffset);
    EXPECT_EQ(records[1].bytes, paddedLine);  // raw, CR included
    EXPECT_EQ(records[1].object.at("n"), 2);
}

TEST(TranscriptRecord, SkipsBadLinesWithoutShiftingTheOffsetsOfTheRest) {
    constexpr std::size_t limit = TranscriptRecord::maxLineBytes;
    const auto stringLine = [](std::size_t total) {
        // {"s":"xxx…"} of exactly `total` bytes
        return "{\"s\":\"" + std::string(total - 8, 'x') + "\"}";
    };
    const std::string exact = stringLine(limit);
    const std::string over = stringLine(limit + 1);
    const std::string invalidText = "{\"s\":\"\xff\xfe\"}";
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const std::string deepObject = "{\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    const std::string after = R"({"after":true})";

    const std::string bytes =
        over + "\n" + invalidText + "\n" + deep + "\n" + deepObject + "\n" + exact + "\n" + after + "\n";
    const auto records = TranscriptRecord::records(bytes, 7);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].offset, 7 + bytes.find(exact));
    EXPECT_EQ(records[0].bytes.size(), limit);
    EXPECT_EQ(records[1].offset, 7 + bytes.size() - after.size() - 1);
    EXPECT_EQ(records[1].object.at("after"), true);
}

TEST(TranscriptRecord, ALineTornByTheWriterIsReadWholeFromTheNextOffset) {
    testing::TemporaryDirectory dir;
    const auto path = std::filesystem::path(dir.path()) / "session.jsonl";
    const std::string first = R"({"type":"user","text":"one"})";
    const std::string second = R"({"type":"assistant","text":"two"})";
    const std::string third = R"({"type":"assistant","text":"three"})";
    testing::writeBytes(path, first + "\n" + second + "\n" + third.substr(0, 20));

    const auto readFrom = [&](std::uint64_t offset) {
        auto records = BoundedFile::withOpened(path, SystemFileIO::linksRefused(), [&](const BoundedFile::Opened& f) {
            auto bytes = f.read(offset, 1 << 20);
            return bytes ? std::optional(TranscriptRecord::records(*bytes, offset)) : std::nullopt;
        });
        EXPECT_TRUE(records.has_value());
        return records.value_or(std::vector<TranscriptRecord>{});
    };

    const auto before = readFrom(0);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[1].bytes, second);
    const std::uint64_t resume = before[1].offset + before[1].bytes.size() + 1;

    testing::writeBytes(path, third.substr(20) + "\n" + first + "\n", /*append=*/true);
    const auto after = readFrom(resume);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].offset, resume);
    EXPECT_EQ(after[0].bytes, third);
    EXPECT_EQ(after[1].offset, resume + third.size() + 1);

    // Reading the whole file again names every line as the two reads did.
    const auto whole = readFrom(0);
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[0], before[0]);
    EXPECT_EQ(whole[1], before[1]);
    EXPECT_EQ(whole[2], after[0]);
    EXPECT_EQ(whole[3], after[1]);
}

TEST(TranscriptRecord, EmptyAndBlankInputGiveNothing) {
    for (const std::string bytes : {"", "\n", "\n\n\n", "   \n\r\n"})
        EXPECT_TRUE(TranscriptRecord::records(bytes, 0).empty()) << ::testing::PrintToString(bytes);
}

}  // namespace
}  // namespace nuvik::host
