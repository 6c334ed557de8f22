#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Attachments/FilePreviewReader.hpp"
#include "Attachments/ImageCodec.hpp"
#include "Attachments/TestImages.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using testing::pngOf;
using testing::twoColours;
using testing::writeBytes;
using testing::writeTextFile;

const WireError pastTheEnd(WireErrorCode::refused, "Read past the end of the file");

class FilePreviewReaderTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return fs::canonical(dir.path()).string() + "/" + name; }

    // A file of `size` bytes whose content is `head` and then zero bytes, or
    // letters when `text`.
    std::string sized(const std::string& name, const std::string& head, std::int64_t size, bool text) const {
        const auto file = path(name);
        std::string content = head;
        content.resize(static_cast<std::size_t>(size), text ? 'x' : '\0');
        writeTextFile(file, content);
        return file;
    }

    testing::TemporaryDirectory dir;
};

TEST_F(FilePreviewReaderTest, ServesTextInSlicesUpToItsCap) {
    const auto file = sized("big.txt", "", 600000, true);
    struct Case {
        std::int64_t offset;
        std::size_t bytes;
        bool isLast;
    };
    for (const auto& c : std::vector<Case>{{0, 131072, false}, {393216, 131072, true}, {524287, 1, true}}) {
        const auto chunk = FilePreviewReader::read(file, c.offset, std::nullopt, false);
        ASSERT_TRUE(chunk) << c.offset << ": " << chunk.error().message;
        EXPECT_EQ(chunk->name, "big.txt");
        EXPECT_EQ(chunk->kind, FileKind::text);
        EXPECT_EQ(chunk->contentType, "text/plain");
        EXPECT_EQ(chunk->totalBytes, 524288);
        EXPECT_EQ(chunk->offset, c.offset);
        EXPECT_EQ(chunk->data.size(), c.bytes);
        EXPECT_EQ(chunk->isLast, c.isLast);
        EXPECT_TRUE(chunk->truncated);
        EXPECT_FALSE(chunk->isThumbnail);
    }
    for (const std::int64_t offset : {524288, 600000, -1}) {
        const auto refused = FilePreviewReader::read(file, offset, std::nullopt, false);
        ASSERT_FALSE(refused) << offset;
        EXPECT_EQ(refused.error(), pastTheEnd) << offset;
    }
}

TEST_F(FilePreviewReaderTest, ReadsExactBytesAtAnOffset) {
    const auto file = path("README.md");
    writeTextFile(file, "# Heading\nbody text\n");
    const auto chunk = FilePreviewReader::read(file, 10, std::nullopt, false);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->kind, FileKind::markdown);
    EXPECT_EQ(chunk->contentType, "text/markdown");
    EXPECT_EQ(chunk->data.toString(), "body text\n");
    EXPECT_TRUE(chunk->isLast);
    EXPECT_FALSE(chunk->truncated);

    const auto empty = path("empty.txt");
    writeTextFile(empty, "");
    const auto nothing = FilePreviewReader::read(empty, 0, std::nullopt, false);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->data.empty());
    EXPECT_TRUE(nothing->isLast);
    EXPECT_EQ(nothing->totalBytes, 0);
    EXPECT_EQ(FilePreviewReader::read(empty, 1, std::nullopt, false).error(), pastTheEnd);
}

TEST_F(FilePreviewReaderTest, ServesPDFsAndRawImagesWhole) {
    const auto pdf = sized("doc.pdf", "%PDF-1.4\n", 200000, false);
    const auto last = FilePreviewReader::read(pdf, 131072, std::nullopt, false);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, FileKind::pdf);
    EXPECT_EQ(last->totalBytes, 200000);
    EXPECT_EQ(last->data.size(), 200000u - 131072u);
    EXPECT_TRUE(last->isLast);

    const auto png = pngOf(twoColours(20, 10, {1, 2, 3, 255}, {4, 5, 6, 255}));
    const auto image = path("shot.png");
    writeBytes(image, png);
    const auto raw = FilePreviewReader::read(image, 0, std::nullopt, false);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->data.bytes, png);
    EXPECT_EQ(raw->contentType, "image/png");
    EXPECT_FALSE(raw->isThumbnail);
}

TEST_F(FilePreviewReaderTest, RefusesWhatCannotBePreviewed) {
    const auto base = fs::canonical(dir.path()).string();
    writeTextFile(base + "/binary.dat", std::string("\x01\x02\x03 data", 8));
    writeTextFile(base + "/target.txt", "target");
    fs::create_symlink("target.txt", base + "/final-link");
    fs::create_directories(base + "/folder");
    fs::create_symlink("folder", base + "/folder-link");
    writeTextFile(base + "/folder/inner.txt", "inner");
    ::mkfifo((base + "/pipe").c_str(), 0600);
    const auto big = sized("huge.png", "\x89PNG\r\n\x1a\n", 25'000'000, false);
    const auto bigText = sized("huge.txt", "", 25'000'000, true);

    struct Case {
        std::string path;
        bool owned;
        std::optional<std::int64_t> thumbnail;
        FilePreviewRefusal refusal;
    };
    const std::vector<Case> cases{
        {base + "/binary.dat", false, std::nullopt, FilePreviewRefusal::fileType},
        {base + "/missing.txt", false, std::nullopt, FilePreviewRefusal::notFound},
        {base + "/nowhere/missing.txt", false, std::nullopt, FilePreviewRefusal::notFound},
        {base + "/final-link", false, std::nullopt, FilePreviewRefusal::outsideFolders},
        {base + "/folder-link/inner.txt", false, std::nullopt, FilePreviewRefusal::outsideFolders},
        {base + "/target.txt/x", false, std::nullopt, FilePreviewRefusal::outsideFolders},
        {base + "/folder", false, std::nullopt, FilePreviewRefusal::notRegular},
        {base + "/pipe", false, std::nullopt, FilePreviewRefusal::notRegular},
        {big, false, std::nullopt, FilePreviewRefusal::tooLarge},
        {big, false, 256, FilePreviewRefusal::tooLarge},
        {bigText, true, std::nullopt, FilePreviewRefusal::tooLarge},
    };
    for (const auto& c : cases) {
        const auto result = FilePreviewReader::read(c.path, 0, c.thumbnail, c.owned);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error(), WireError::preview(c.refusal)) << c.path << ": " << result.error().message;
    }
    EXPECT_EQ(WireError::preview(FilePreviewRefusal::tooLarge).code, WireErrorCode::tooLarge);

    // The same large text is served, capped, when ownership is not asked for.
    const auto capped = FilePreviewReader::read(bigText, 0, std::nullopt, false);
    ASSERT_TRUE(capped);
    EXPECT_TRUE(capped->truncated);
    EXPECT_EQ(capped->totalBytes, FilePreviewReader::textCap);
}

TEST_F(FilePreviewReaderTest, RequiresTheHostUsersFileWhenAsked) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    const auto file = path("theirs.txt");
    writeTextFile(file, "theirs");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(FilePreviewReader::read(file, 0, std::nullopt, true).error(),
              WireError::preview(FilePreviewRefusal::outsideFolders));
    EXPECT_TRUE(FilePreviewReader::read(file, 0, std::nullopt, false));
}

TEST_F(FilePreviewReaderTest, ThumbnailsAreBoundedJPEGsOnWhite) {
    // Opaque red on the left, fully transparent on the right.
    const auto image = path("half.png");
    writeBytes(image, pngOf(twoColours(400, 200, {255, 0, 0, 255}, {0, 0, 0, 0})));
    struct Case {
        std::int64_t requested;
        int width;
    };
    for (const auto& c : std::vector<Case>{{10, 64}, {100, 100}, {5000, 400}}) {
        // An offset is ignored for thumbnails.
        const auto chunk = FilePreviewReader::read(image, 77, c.requested, false);
        ASSERT_TRUE(chunk) << c.requested << ": " << chunk.error().message;
        EXPECT_TRUE(chunk->isThumbnail);
        EXPECT_TRUE(chunk->isLast);
        EXPECT_EQ(chunk->offset, 0);
        EXPECT_EQ(chunk->contentType, "image/jpeg");
        EXPECT_EQ(chunk->kind, FileKind::image);
        EXPECT_EQ(chunk->name, "half.png");
        EXPECT_EQ(chunk->totalBytes, static_cast<std::int64_t>(chunk->data.size()));
        const auto decoded = DecodedImage::decode(chunk->data.bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->bitmap.width, c.width) << c.requested;
        EXPECT_EQ(decoded->bitmap.height, c.width / 2) << c.requested;
        const auto* left = decoded->bitmap.at(decoded->bitmap.width / 8, decoded->bitmap.height / 2);
        const auto* right = decoded->bitmap.at(decoded->bitmap.width * 7 / 8, decoded->bitmap.height / 2);
        EXPECT_GT(left[0], 230);
        EXPECT_LT(left[1], 30);
        EXPECT_GT(right[0], 240);
        EXPECT_GT(right[1], 240);
        EXPECT_GT(right[2], 240);
    }
    // A large requested size is clamped, and the size halves until it fits.
    const auto wide = path("wide.png");
    writeBytes(wide, pngOf(twoColours(3000, 1500, {0, 0, 255, 255}, {0, 255, 0, 255})));
    const auto clamped = FilePreviewReader::read(wide, 0, 5000, false);
    ASSERT_TRUE(clamped);
    EXPECT_EQ(DecodedImage::decode(clamped->data.bytes)->bitmap.width, 1024);
}

TEST_F(FilePreviewReaderTest, ThumbnailsStandUprightByTheirOrientation) {
    // Stored sideways: red left, blue right; orientation 6 turns it a
    // quarter clockwise, so red ends on top.
    const auto jpeg = testing::withOrientation(
        testing::jpegOf(twoColours(200, 100, {255, 0, 0, 255}, {0, 0, 255, 255})), 6);
    const auto file = path("sideways.jpg");
    writeBytes(file, jpeg);
    const auto chunk = FilePreviewReader::read(file, 0, 200, false);
    ASSERT_TRUE(chunk);
    const auto decoded = DecodedImage::decode(chunk->data.bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bitmap.width, 100);
    EXPECT_EQ(decoded->bitmap.height, 200);
    const auto* top = decoded->bitmap.at(50, 20);
    const auto* bottom = decoded->bitmap.at(50, 180);
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[2], 60);
    EXPECT_LT(bottom[0], 60);
    EXPECT_GT(bottom[2], 200);
}

TEST_F(FilePreviewReaderTest, NoisyImagesShrinkUntilTheirJPEGFits) {
    Bitmap noise = Bitmap::filled(1024, 1024, 3, 0);
    std::mt19937 random(7);
    for (auto& byte : noise.pixels) byte = static_cast<std::uint8_t>(random());
    const auto file = path("noise.png");
    writeBytes(file, ImageCodec::encodePNG(noise).value());
    const auto chunk = FilePreviewReader::read(file, 0, 1024, false);
    ASSERT_TRUE(chunk) << chunk.error().message;
    EXPECT_LE(chunk->data.size(), FilePreviewReader::thumbnailBudget);
    const auto decoded = DecodedImage::decode(chunk->data.bytes);
    ASSERT_TRUE(decoded);
    EXPECT_LT(decoded->bitmap.width, 1024);
    EXPECT_GE(decoded->bitmap.width, 64);
}

TEST_F(FilePreviewReaderTest, AnImageThatCannotBeDecodedHasNoThumbnail) {
    const auto broken = path("broken.png");
    writeTextFile(broken, std::string("\x89PNG\r\n\x1a\n", 8) + "not really a png");
    const auto heic = path("photo.heic");
    writeTextFile(heic, std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16));
    const auto webp = path("photo.webp");
    writeTextFile(webp, std::string("RIFF\x10\0\0\0WEBPVP8 \0\0\0\0", 20));
    for (const auto& file : {broken, heic, webp}) {
        EXPECT_EQ(FilePreviewReader::read(file, 0, 128, false).error(),
                  WireError::preview(FilePreviewRefusal::unreadable))
            << file;
        // The bytes themselves can still be fetched.
        EXPECT_TRUE(FilePreviewReader::read(file, 0, std::nullopt, false)) << file;
    }
    EXPECT_EQ(FilePreviewReader::thumbnail(nullptr, 256).error(), WireError::preview(FilePreviewRefusal::unreadable));
    const auto decoded = DecodedImage::decode(pngOf(Bitmap::filled(8, 8, 4, 255)));
    EXPECT_EQ(FilePreviewReader::thumbnail(&*decoded, 63).error(), WireError::preview(FilePreviewRefusal::unreadable));
    EXPECT_TRUE(FilePreviewReader::thumbnail(&*decoded, 64));
}

TEST(FilePreviewReaderContent, CopiesTheChunkIntoTheFrameRecord) {
    FilePreviewReader::Chunk chunk{"a.txt", FileKind::text, "text/plain", 10, 4, Data::fromString("abc"), false,
                                   false, true};
    const auto content = FilePreviewReader::content(chunk, "r1", "s1", "src/a.txt");
    EXPECT_EQ(content, (FileContent{"r1", "s1", "src/a.txt", "a.txt", FileKind::text, "text/plain", 10, 4,
                                    Data::fromString("abc"), false, false, true}));
}

}  // namespace
}  // namespace nuvik::host
