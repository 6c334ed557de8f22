#pragma once
// The host's small image layer over libpng and libjpeg: decoding PNG and
// JPEG into RGBA pixels (with the EXIF orientation), turning upright,
// shrinking by area averaging, laying over white, and encoding JPEG and PNG.
// GIF (its first frame) is decoded by hand; WebP and HEIC are not decoded.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nuvik::host {

// 8-bit pixels, row after row, `channels` bytes each: 3 (RGB) or 4 (RGBA,
// alpha not premultiplied).
struct Bitmap {
    int width = 0;
    int height = 0;
    int channels = 4;
    std::vector<std::uint8_t> pixels;

    static Bitmap filled(int width, int height, int channels, std::uint8_t value);
    std::uint8_t* at(int x, int y) { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * channels; }
    const std::uint8_t* at(int x, int y) const {
        return pixels.data() + (static_cast<std::size_t>(y) * width + x) * channels;
    }
    bool operator==(const Bitmap&) const = default;
};

// One decoded image as stored, with how it must be turned to stand upright.
struct DecodedImage {
    // A decoded image over this many pixels is refused: a small file must
    // not make the host hold gigabytes.
    static constexpr std::int64_t maxPixels = 40'000'000;

    Bitmap bitmap;  // RGBA
    int orientation = 1;  // EXIF orientation, 1 to 8

    // PNG, JPEG or GIF; none for other formats and for broken or oversized images.
    // `longerSideHint` lets a JPEG decode at a reduced scale that still has at
    // least that many pixels on its longer side (0: full size).
    static std::optional<DecodedImage> decode(std::span<const std::uint8_t> bytes, int longerSideHint = 0);

    // Width and height once upright.
    int uprightWidth() const;
    int uprightHeight() const;
};

namespace ImageCodec {

// The EXIF orientation of a JPEG (APP1) or PNG (eXIf chunk); none when absent.
std::optional<int> exifOrientation(std::span<const std::uint8_t> bytes);
// The orientation tag of a TIFF-structured EXIF block.
std::optional<int> orientationInTIFF(std::span<const std::uint8_t> tiff);

Bitmap upright(const Bitmap& image, int orientation);
// Shrunk by area averaging so that its longer side is at most `longerSide`
// (never enlarged); alpha weighs the colours.
Bitmap scaledToFit(const Bitmap& image, int longerSide);
// RGB: the image laid over opaque white.
Bitmap onWhite(const Bitmap& image);

// Quality 1 to 100; none when encoding fails.
std::optional<std::vector<std::uint8_t>> encodeJPEG(const Bitmap& rgb, int quality);
std::optional<std::vector<std::uint8_t>> encodePNG(const Bitmap& image);

std::optional<Bitmap> decodePNG(std::span<const std::uint8_t> bytes);
// The first frame over a transparent screen.
std::optional<Bitmap> decodeGIF(std::span<const std::uint8_t> bytes);
// Decoded at the smallest scale (1/8 to 1) whose longer side still has at
// least `longerSideHint` pixels; 0: full size.
std::optional<Bitmap> decodeJPEG(std::span<const std::uint8_t> bytes, int longerSideHint = 0);

}  // namespace ImageCodec

}  // namespace nuvik::host
