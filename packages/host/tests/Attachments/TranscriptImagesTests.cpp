#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "Attachments/ImageCodec.hpp"
#include "Attachments/TestImages.hpp"
#include "Attachments/TranscriptImages.hpp"
#include "Text/TextChecks.hpp"

namespace nuvik::host {
namespace {

using testing::pngOf;
using testing::twoColours;

Json block(const std::vector<std::uint8_t>& bytes, std::string type = "base64") {
    return Json{{"type", std::move(type)}, {"media_type", "image/png"}, {"data", Base64::encode(bytes)}};
}

// A blob that sniffs as a PNG: the signature, then `size` bytes in all.
std::vector<std::uint8_t> pngSized(std::size_t size, std::uint8_t fill = 0) {
    std::vector<std::uint8_t> bytes(size, fill);
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(signature, signature + 8, bytes.begin());
    return bytes;
}

// Distinct small PNG-looking blobs.
std::vector<std::uint8_t> numbered(int n) {
    auto bytes = pngSized(16);
    bytes[8] = static_cast<std::uint8_t>(n);
    bytes[9] = static_cast<std::uint8_t>(n >> 8);
    return bytes;
}

const FileSniffer::Result pngType{FileKind::image, "image/png", "png"};

class TranscriptImagesTest : public ::testing::Test {
protected:
    std::shared_ptr<TranscriptImages> images = std::make_shared<TranscriptImages>();
    std::vector<std::uint8_t> png = pngOf(twoColours(80, 40, {0, 128, 255, 255}, {0, 0, 0, 0}));
};

TEST_F(TranscriptImagesTest, CapturesDecodableImagesUnderTheirDigest) {
    const auto capture = images->capturing("s1", std::nullopt);
    const auto id = capture(block(png));
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, "image:" + TextChecks::sha256Hex(std::string(png.begin(), png.end())));
    // The same screenshot twice is one image.
    EXPECT_EQ(capture(block(png)), id);
    EXPECT_EQ(images->imageSize("s1", *id), static_cast<std::int64_t>(png.size()));

    const std::string pdf = "%PDF-1.4\nbody";
    std::string spaced = Base64::encode(png);
    spaced[4] = ' ';
    const std::vector<Json> refused{
        block(png, "url"),
        Json{{"type", "base64"}},
        Json{{"type", "base64"}, {"data", 12}},
        Json{{"type", "base64"}, {"data", spaced}},
        Json{{"type", "base64"}, {"data", "not base64!"}},
        block({pdf.begin(), pdf.end()}),
        Json::array(),
    };
    for (const auto& source : refused) EXPECT_EQ(capture(source), std::nullopt) << source.dump().substr(0, 60);
    // Without a writer nothing is captured.
    EXPECT_EQ(TranscriptImages::capture(block(png), {}), std::nullopt);
}

TEST_F(TranscriptImagesTest, CapturesAtMostOneMebibyte) {
    const auto capture = images->capturing("s1", std::nullopt);
    // 1,048,576 bytes encode to exactly 1,398,104 characters.
    const auto largest = pngSized(1048576);
    ASSERT_EQ(Base64::encode(largest).size(), TranscriptImages::maxBase64Characters);
    EXPECT_TRUE(capture(block(largest)));
    EXPECT_EQ(capture(block(pngSized(1048577))), std::nullopt);
    std::string tooLong = Base64::encode(largest) + "AAAA";
    EXPECT_EQ(capture(Json{{"type", "base64"}, {"data", tooLong}}), std::nullopt);
}

TEST_F(TranscriptImagesTest, DropsTheOldestBeyondTheLimits) {
    auto write = images->writer("s1", std::nullopt);
    const auto first = write(numbered(0), pngType);
    for (int n = 1; n < 128; ++n) write(numbered(n), pngType);
    EXPECT_TRUE(images->imageSize("s1", first));
    // Storing the first one again makes it the newest.
    write(numbered(0), pngType);
    const auto second = TranscriptImages::identifier(numbered(1), std::nullopt);
    write(numbered(128), pngType);
    EXPECT_TRUE(images->imageSize("s1", first));
    EXPECT_FALSE(images->imageSize("s1", second));

    // Sixteen images of one mebibyte fill the store exactly; a seventeenth
    // pushes the oldest out.
    auto big = std::make_shared<TranscriptImages>();
    auto bigWrite = big->writer("s1", std::nullopt);
    std::vector<std::string> ids;
    for (int n = 0; n < 17; ++n) ids.push_back(bigWrite(pngSized(1048576, static_cast<std::uint8_t>(n + 1)), pngType));
    EXPECT_FALSE(big->imageSize("s1", ids[0]));
    for (int n = 1; n < 17; ++n) EXPECT_TRUE(big->imageSize("s1", ids[static_cast<std::size_t>(n)])) << n;
}

TEST_F(TranscriptImagesTest, ReadsSlicesAndThumbnailsOfOneSessionsImages) {
    const auto id = *images->capturing("s1", std::nullopt)(block(png));
    const auto whole = images->read(FileReadRequest{id, 0, std::nullopt}, "s1", std::nullopt);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->name, "Tool image.png");
    EXPECT_EQ(whole->kind, FileKind::image);
    EXPECT_EQ(whole->contentType, "image/png");
    EXPECT_EQ(whole->data.bytes, png);
    EXPECT_TRUE(whole->isLast);
    EXPECT_FALSE(whole->isThumbnail);

    const auto total = static_cast<std::int64_t>(png.size());
    const auto lastByte = images->read(FileReadRequest{id, total - 1, std::nullopt}, "s1", std::nullopt);
    ASSERT_TRUE(lastByte);
    EXPECT_EQ(lastByte->data.size(), 1u);
    EXPECT_TRUE(lastByte->isLast);
    const WireError invalidOffset(WireErrorCode::refused, "Invalid offset");
    EXPECT_EQ(images->read(FileReadRequest{id, total, std::nullopt}, "s1", std::nullopt).error(), invalidOffset);
    EXPECT_EQ(images->read(FileReadRequest{id, -1, std::nullopt}, "s1", std::nullopt).error(), invalidOffset);

    const auto thumbnail = images->read(FileReadRequest{id, 5, 10}, "s1", std::nullopt);
    ASSERT_TRUE(thumbnail);
    EXPECT_TRUE(thumbnail->isThumbnail);
    EXPECT_EQ(thumbnail->contentType, "image/jpeg");
    EXPECT_EQ(thumbnail->name, "Tool image.png");
    const auto decoded = DecodedImage::decode(thumbnail->data.bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bitmap.width, 64);
    // Transparent half on white.
    EXPECT_GT(decoded->bitmap.at(60, 16)[1], 240);

    const WireError notFound = WireError::preview(FilePreviewRefusal::notFound);
    EXPECT_EQ(images->read(FileReadRequest{id, 0, std::nullopt}, "s2", std::nullopt).error(), notFound);
    EXPECT_EQ(images->imageSize("s2", id), std::nullopt);
    EXPECT_EQ(images->read(FileReadRequest{"image:" + std::string(64, '0'), 0, std::nullopt}, "s1", std::nullopt).error(),
              notFound);
}

TEST_F(TranscriptImagesTest, GIFsAreThumbnailedAndOtherFormatsKeepOnlyTheirBytes) {
    const auto gif = testing::gifOf(4, 2, {{0, 0, 0}, {255, 255, 0}}, {0, 1, 0, 1, 1, 0, 1, 0});
    const auto gifID = *images->capturing("s1", std::nullopt)(block(gif));
    const auto raw = images->read(FileReadRequest{gifID, 0, std::nullopt}, "s1", std::nullopt);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->name, "Tool image.gif");
    EXPECT_EQ(raw->contentType, "image/gif");
    EXPECT_EQ(raw->data.bytes, gif);
    const auto thumbnail = images->read(FileReadRequest{gifID, 0, 256}, "s1", std::nullopt);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->name, "Tool image.gif");
    EXPECT_EQ(thumbnail->contentType, "image/jpeg");
    EXPECT_TRUE(DecodedImage::decode(thumbnail->data.bytes));

    const std::string webp("RIFF\x10\0\0\0WEBPVP8 \0\0\0\0", 20);
    const auto webpID = *images->capturing("s1", std::nullopt)(block({webp.begin(), webp.end()}));
    EXPECT_EQ(images->read(FileReadRequest{webpID, 0, std::nullopt}, "s1", std::nullopt)->name, "Tool image.webp");
    EXPECT_EQ(images->read(FileReadRequest{webpID, 0, 256}, "s1", std::nullopt).error(),
              WireError::preview(FilePreviewRefusal::unreadable));
}

TEST_F(TranscriptImagesTest, LeasesShutOutStaleWritersAndReaders) {
    const auto unleased = *images->capturing("s1", std::nullopt)(block(png));
    const TranscriptImages::Owner owner{this, "roro", "native-1", "history", "h1"};
    images->sync({{"s1", owner}});
    const auto lease = images->lease("s1");
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->owner, owner);

    // Images stored before the lease stay, but only a leased reader sees them.
    const WireError notFound = WireError::preview(FilePreviewRefusal::notFound);
    EXPECT_EQ(images->read(FileReadRequest{unleased, 0, std::nullopt}, "s1", std::nullopt).error(), notFound);
    EXPECT_TRUE(images->read(FileReadRequest{unleased, 0, std::nullopt}, "s1", lease));

    // A writer without the lease still names the image, but stores nothing.
    const auto other = pngOf(twoColours(8, 8, {9, 9, 9, 255}, {9, 9, 9, 255}));
    const auto stale = *images->capturing("s1", std::nullopt)(block(other));
    EXPECT_FALSE(images->imageSize("s1", stale));
    // Under the lease the same image gets an identifier of its own.
    const auto leased = *images->capturing("s1", lease)(block(other));
    EXPECT_NE(leased, stale);
    EXPECT_EQ(leased, "image:" + TextChecks::sha256Hex(lease->generation.uuidString() +
                                                       std::string(other.begin(), other.end())));
    EXPECT_TRUE(images->imageSize("s1", leased));

    // The same owner keeps its lease; another adapter object with equal texts
    // replaces it and the session's images go.
    images->sync({{"s1", owner}});
    EXPECT_EQ(images->lease("s1"), lease);
    const int otherAdapter = 0;
    images->sync({{"s1", TranscriptImages::Owner{&otherAdapter, "roro", "native-1", "history", "h1"}}});
    const auto replaced = images->lease("s1");
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced, lease);
    EXPECT_FALSE(images->imageSize("s1", leased));
    EXPECT_FALSE(images->imageSize("s1", unleased));

    // Revoking a lease that is no longer current changes nothing.
    const auto kept = *images->capturing("s1", replaced)(block(other));
    images->revoke(*lease, "s1");
    EXPECT_TRUE(images->imageSize("s1", kept));
    images->revoke(*replaced, "s1");
    EXPECT_FALSE(images->imageSize("s1", kept));
    EXPECT_EQ(images->lease("s1"), std::nullopt);

    // An empty map ends every lease.
    images->sync({{"s2", owner}});
    images->sync({});
    EXPECT_EQ(images->lease("s2"), std::nullopt);
}

TEST_F(TranscriptImagesTest, AWriterOutlivingItsStoreStoresNothing) {
    auto write = images->writer("s1", std::nullopt);
    images.reset();
    EXPECT_EQ(write(png, pngType), TranscriptImages::identifier(png, std::nullopt));
}

}  // namespace
}  // namespace nuvik::host
