#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "Attachments/ImageCodec.hpp"
#include "Attachments/TestImages.hpp"

namespace nuvik::host {
namespace {

using testing::jpegOf;
using testing::pngOf;
using testing::twoColours;
using testing::withOrientation;

std::array<std::uint8_t, 4> pixel(const Bitmap& image, int x, int y) {
    std::array<std::uint8_t, 4> p{0, 0, 0, 255};
    std::copy(image.at(x, y), image.at(x, y) + image.channels, p.begin());
    return p;
}

bool near(std::array<std::uint8_t, 4> a, std::array<std::uint8_t, 4> b, int tolerance) {
    for (int i = 0; i < 4; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
    return true;
}

// Big-endian CRC-32 of a PNG chunk's type and data.
std::uint32_t crc32(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (auto b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

TEST(ImageCodec, PNGKeepsEveryPixelAndItsAlpha) {
    Bitmap image = Bitmap::filled(5, 3, 4, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            auto* p = image.at(x, y);
            p[0] = static_cast<std::uint8_t>(x * 50);
            p[1] = static_cast<std::uint8_t>(y * 100);
            p[2] = 7;
            p[3] = static_cast<std::uint8_t>(255 - x * 60);
        }
    const auto decoded = DecodedImage::decode(pngOf(image));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bitmap, image);
    EXPECT_EQ(decoded->orientation, 1);

    Bitmap rgb = Bitmap::filled(2, 2, 3, 200);
    const auto opaque = DecodedImage::decode(pngOf(rgb));
    ASSERT_TRUE(opaque);
    EXPECT_EQ(pixel(opaque->bitmap, 1, 1), (std::array<std::uint8_t, 4>{200, 200, 200, 255}));
}

TEST(ImageCodec, JPEGRoundTripKeepsColoursApproximately) {
    const auto image = twoColours(64, 32, {255, 0, 0, 255}, {0, 0, 255, 255});
    const auto decoded = DecodedImage::decode(jpegOf(image));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bitmap.width, 64);
    EXPECT_EQ(decoded->bitmap.height, 32);
    EXPECT_TRUE(near(pixel(decoded->bitmap, 5, 16), {255, 0, 0, 255}, 12));
    EXPECT_TRUE(near(pixel(decoded->bitmap, 58, 16), {0, 0, 255, 255}, 12));
}

TEST(ImageCodec, JPEGDecodesAtAReducedScaleThatStillCoversTheHint) {
    const auto jpeg = jpegOf(twoColours(800, 400, {0, 255, 0, 255}, {0, 0, 0, 255}));
    const auto eighth = DecodedImage::decode(jpeg, 100);
    ASSERT_TRUE(eighth);
    EXPECT_EQ(eighth->bitmap.width, 100);
    const auto quarter = DecodedImage::decode(jpeg, 150);
    ASSERT_TRUE(quarter);
    EXPECT_EQ(quarter->bitmap.width, 200);
    const auto whole = DecodedImage::decode(jpeg);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->bitmap.width, 800);
}

TEST(ImageCodec, ReadsTheOrientationOfJPEGAndPNGMetadata) {
    const auto jpeg = jpegOf(twoColours(8, 8, {0, 0, 0, 255}, {255, 255, 255, 255}));
    EXPECT_EQ(ImageCodec::exifOrientation(jpeg), std::nullopt);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        EXPECT_EQ(ImageCodec::exifOrientation(withOrientation(jpeg, orientation, true)), orientation);
        EXPECT_EQ(ImageCodec::exifOrientation(withOrientation(jpeg, orientation, false)), orientation);
    }
    // Out of range: ignored.
    EXPECT_EQ(ImageCodec::exifOrientation(withOrientation(jpeg, 9)), std::nullopt);
    const auto decoded = DecodedImage::decode(withOrientation(jpeg, 6));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->orientation, 6);

    // A PNG with an eXIf chunk before its image data.
    auto png = pngOf(Bitmap::filled(4, 2, 4, 255));
    std::vector<std::uint8_t> chunk{'e', 'X', 'I', 'f', 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12,
                                    0,   3,   0,   0,   0,   1,   0, 8,  0, 0, 0, 0, 0, 0};
    const std::uint32_t length = static_cast<std::uint32_t>(chunk.size() - 4);
    const std::uint32_t crc = crc32(chunk);
    std::vector<std::uint8_t> whole{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                    static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    whole.insert(whole.end(), chunk.begin(), chunk.end());
    for (int shift : {24, 16, 8, 0}) whole.push_back(static_cast<std::uint8_t>(crc >> shift));
    png.insert(png.begin() + 8 + 25, whole.begin(), whole.end());  // after the header chunk
    const auto oriented = DecodedImage::decode(png);
    ASSERT_TRUE(oriented);
    EXPECT_EQ(oriented->orientation, 8);
    EXPECT_EQ(oriented->uprightWidth(), 2);
    EXPECT_EQ(oriented->uprightHeight(), 4);
}

TEST(ImageCodec, TurnsEachOrientationUpright) {
    // Pixels numbered 0..5 in a 3 by 2 image; where pixel 0 (top left) and
    // pixel 2 (top right) end up names each transform.
    Bitmap image = Bitmap::filled(3, 2, 3, 0);
    for (int i = 0; i < 6; ++i) image.at(i % 3, i / 3)[0] = static_cast<std::uint8_t>(i);
    struct Case {
        int orientation;
        int width;
        std::vector<int> rows;  // the upright pixels' numbers, row by row
    };
    const std::vector<Case> cases{
        {1, 3, {0, 1, 2, 3, 4, 5}}, {2, 3, {2, 1, 0, 5, 4, 3}}, {3, 3, {5, 4, 3, 2, 1, 0}},
        {4, 3, {3, 4, 5, 0, 1, 2}}, {5, 2, {0, 3, 1, 4, 2, 5}}, {6, 2, {3, 0, 4, 1, 5, 2}},
        {7, 2, {5, 2, 4, 1, 3, 0}}, {8, 2, {2, 5, 1, 4, 0, 3}},
    };
    for (const auto& c : cases) {
        const Bitmap turned = ImageCodec::upright(image, c.orientation);
        ASSERT_EQ(turned.width, c.width) << c.orientation;
        std::vector<int> got;
        for (int y = 0; y < turned.height; ++y)
            for (int x = 0; x < turned.width; ++x) got.push_back(turned.at(x, y)[0]);
        EXPECT_EQ(got, c.rows) << "orientation " << c.orientation;
    }
}

TEST(ImageCodec, ShrinksByAreaAveragingWithAlphaWeighingColours) {
    const auto image = twoColours(4, 2, {255, 0, 0, 255}, {0, 0, 255, 255});
    const Bitmap half = ImageCodec::scaledToFit(image, 2);
    ASSERT_EQ(half.width, 2);
    ASSERT_EQ(half.height, 1);
    EXPECT_EQ(pixel(half, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    const Bitmap one = ImageCodec::scaledToFit(image, 1);
    ASSERT_EQ(one.width, 1);
    EXPECT_TRUE(near(pixel(one, 0, 0), {128, 0, 128, 255}, 1));

    // A transparent neighbour does not darken the visible colour.
    const auto faded = twoColours(2, 1, {255, 0, 0, 255}, {0, 0, 0, 0});
    const Bitmap mixed = ImageCodec::scaledToFit(faded, 1);
    EXPECT_TRUE(near(pixel(mixed, 0, 0), {255, 0, 0, 128}, 1));

    // Never enlarged.
    EXPECT_EQ(ImageCodec::scaledToFit(image, 100), image);
}

TEST(ImageCodec, LaysImagesOverWhite) {
    Bitmap image = Bitmap::filled(3, 1, 4, 0);
    const std::array<std::array<std::uint8_t, 4>, 3> pixels{{{0, 0, 0, 0}, {0, 0, 0, 255}, {0, 0, 0, 128}}};
    for (int x = 0; x < 3; ++x) std::copy(pixels[x].begin(), pixels[x].end(), image.at(x, 0));
    const Bitmap white = ImageCodec::onWhite(image);
    EXPECT_EQ(white.channels, 3);
    EXPECT_EQ(pixel(white, 0, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(white, 1, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(white, 2, 0), {127, 127, 127, 255}, 1));
}

TEST(ImageCodec, DecodesTheFirstFrameOfAGIF) {
    // 10 by 9: a diagonal of colour 1 on colour 0, colour 2 transparent in
    // the last row.
    const int width = 10, height = 9;
    std::vector<std::uint8_t> indices(width * height, 0);
    for (int i = 0; i < height; ++i) indices[static_cast<std::size_t>(i * width + i)] = 1;
    for (int x = 0; x < width; ++x) indices[static_cast<std::size_t>((height - 1) * width + x)] = 2;
    const std::vector<std::array<std::uint8_t, 3>> palette{{10, 20, 30}, {250, 0, 5}, {1, 2, 3}};
    for (const bool interlaced : {false, true}) {
        const auto decoded = DecodedImage::decode(testing::gifOf(width, height, palette, indices, 2, interlaced));
        ASSERT_TRUE(decoded) << interlaced;
        const Bitmap& image = decoded->bitmap;
        ASSERT_EQ(image.width, width);
        ASSERT_EQ(image.height, height);
        EXPECT_EQ(pixel(image, 3, 3), (std::array<std::uint8_t, 4>{250, 0, 5, 255})) << interlaced;
        EXPECT_EQ(pixel(image, 4, 3), (std::array<std::uint8_t, 4>{10, 20, 30, 255})) << interlaced;
        EXPECT_EQ(pixel(image, 0, 7), (std::array<std::uint8_t, 4>{10, 20, 30, 255})) << interlaced;
        EXPECT_EQ(image.at(5, 8)[3], 0) << interlaced;
    }
    // Many pixels: clear codes keep restarting the table.
    std::vector<std::uint8_t> stripes(300 * 200);
    for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = static_cast<std::uint8_t>((i % 300) / 100);
    const auto wide = DecodedImage::decode(testing::gifOf(300, 200, palette, stripes));
    ASSERT_TRUE(wide);
    EXPECT_EQ(pixel(wide->bitmap, 150, 199), (std::array<std::uint8_t, 4>{250, 0, 5, 255}));
    EXPECT_EQ(pixel(wide->bitmap, 299, 0), (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
}

TEST(ImageCodec, RefusesWhatItCannotDecode) {
    auto png = pngOf(Bitmap::filled(16, 16, 4, 90));
    std::vector<std::uint8_t> truncated(png.begin(), png.begin() + 40);
    // A GIF without a frame, one whose frame's codes begin with a code no
    // table holds yet, and a WebP (not decoded here).
    const std::string gif = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
    auto badCodes = testing::gifOf(2, 2, {{0, 0, 0}}, {0, 0, 0, 0});
    // The frame's data: code size 7, a block of 6 codes starting with clear.
    const std::array<std::uint8_t, 3> start{7, 6, 128};
    const auto data = std::search(badCodes.begin(), badCodes.end(), start.begin(), start.end());
    ASSERT_NE(data, badCodes.end());
    data[3] = 200;  // after the clear code, a code beyond the roots
    const std::string webp("RIFF\x10\0\0\0WEBPVP8 \0\0\0\0", 20);
    const std::vector<std::vector<std::uint8_t>> cases{
        {}, truncated, {gif.begin(), gif.end()}, badCodes, {webp.begin(), webp.end()},
        {0xFF, 0xD8, 0xFF, 0xE0, 0, 2}, testing::bytesOf("plain text")};
    for (const auto& bytes : cases) EXPECT_FALSE(DecodedImage::decode(bytes)) << bytes.size();
}

}  // namespace
}  // namespace nuvik::host
