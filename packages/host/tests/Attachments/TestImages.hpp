#pragma once
// Images the attachment tests draw and encode with the host's own codec,
// and the files they put them in.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Attachments/ImageCodec.hpp"

namespace nuvik::host::testing {

// Left half `left`, right half `right` (RGBA).
inline Bitmap twoColours(int width, int height, std::array<std::uint8_t, 4> left, std::array<std::uint8_t, 4> right) {
    Bitmap image = Bitmap::filled(width, height, 4, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto& c = x < width / 2 ? left : right;
            std::copy(c.begin(), c.end(), image.at(x, y));
        }
    return image;
}

inline std::vector<std::uint8_t> pngOf(const Bitmap& image) { return ImageCodec::encodePNG(image).value(); }

inline std::vector<std::uint8_t> jpegOf(const Bitmap& rgba, int quality = 90) {
    return ImageCodec::encodeJPEG(ImageCodec::onWhite(rgba), quality).value();
}

// The JPEG with an EXIF block naming `orientation` right after its start marker.
inline std::vector<std::uint8_t> withOrientation(std::vector<std::uint8_t> jpeg, int orientation, bool bigEndian = true) {
    std::vector<std::uint8_t> tiff = bigEndian
        ? std::vector<std::uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                                    0, static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0}
        : std::vector<std::uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                                    static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint8_t> segment{'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    const std::size_t length = segment.size() + 2;
    std::vector<std::uint8_t> app1{0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    app1.insert(app1.end(), segment.begin(), segment.end());
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

// A GIF of one frame with a palette of at most 128 colours, its codes kept
// at eight bits by a clear code every 126 pixels (no compression).
inline std::vector<std::uint8_t> gifOf(int width, int height, const std::vector<std::array<std::uint8_t, 3>>& palette,
                                       const std::vector<std::uint8_t>& indices, int transparent = -1,
                                       bool interlaced = false) {
    std::vector<std::uint8_t> out{'G', 'I', 'F', '8', '9', 'a'};
    const auto little = [&](int v) {
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    little(width);
    little(height);
    out.push_back(0x80 | 0x06);  // global table of 128 colours
    out.push_back(0);
    out.push_back(0);
    for (std::size_t i = 0; i < 128; ++i) {
        const auto c = i < palette.size() ? palette[i] : std::array<std::uint8_t, 3>{0, 0, 0};
        out.insert(out.end(), c.begin(), c.end());
    }
    if (transparent >= 0) out.insert(out.end(), {0x21, 0xF9, 4, 0x01, 0, 0, static_cast<std::uint8_t>(transparent), 0});
    out.push_back(0x2C);
    little(0);
    little(0);
    little(width);
    little(height);
    out.push_back(interlaced ? 0x40 : 0);
    out.push_back(7);
    std::vector<int> rows;
    if (interlaced) {
        for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = start; y < height; y += step) rows.push_back(y);
    } else {
        for (int y = 0; y < height; ++y) rows.push_back(y);
    }
    std::vector<std::uint8_t> codes;
    int run = 0;
    for (int y : rows)
        for (int x = 0; x < width; ++x) {
            if (run % 126 == 0) codes.push_back(128);
            codes.push_back(indices[static_cast<std::size_t>(y * width + x)]);
            ++run;
        }
    codes.push_back(129);
    for (std::size_t at = 0; at < codes.size(); at += 255) {
        const std::size_t size = std::min<std::size_t>(255, codes.size() - at);
        out.push_back(static_cast<std::uint8_t>(size));
        out.insert(out.end(), codes.begin() + static_cast<std::ptrdiff_t>(at),
                   codes.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    out.push_back(0);
    out.push_back(0x3B);
    return out;
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline void writeTextFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace nuvik::host::testing
