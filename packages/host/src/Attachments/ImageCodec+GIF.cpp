// The first frame of a GIF, decoded by hand: no GIF library is part of the
// host's dependencies, and a thumbnail needs only the first picture.
#include <array>
#include <cstring>

#include "Attachments/ImageCodec.hpp"

namespace nuvik::host::ImageCodec {

namespace {

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool has(std::size_t count) const { return at_ + count <= bytes_.size(); }
    std::uint8_t byte() { return has(1) ? bytes_[at_++] : (failed_ = true, 0); }
    std::uint16_t little16() {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | (byte() << 8));
    }
    std::span<const std::uint8_t> take(std::size_t count) {
        if (!has(count)) {
            failed_ = true;
            at_ = bytes_.size();
            return {};
        }
        auto piece = bytes_.subspan(at_, count);
        at_ += count;
        return piece;
    }
    // The data sub-blocks up to their empty terminator.
    std::vector<std::uint8_t> subBlocks() {
        std::vector<std::uint8_t> data;
        for (;;) {
            const std::uint8_t size = byte();
            if (failed_ || size == 0) return data;
            const auto piece = take(size);
            data.insert(data.end(), piece.begin(), piece.end());
        }
    }
    bool failed() const { return failed_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

// Colour indices of one frame, row after row as stored.
std::optional<std::vector<std::uint8_t>> decompress(const std::vector<std::uint8_t>& data, int minimumCodeSize,
                                                    std::size_t pixels) {
    if (minimumCodeSize < 2 || minimumCodeSize > 8) return std::nullopt;
    const int clear = 1 << minimumCodeSize;
    const int end = clear + 1;
    std::array<std::uint16_t, 4096> prefix{};
    std::array<std::uint8_t, 4096> suffix{};
    for (int i = 0; i < clear; ++i) suffix[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> stack;
    std::vector<std::uint8_t> out;
    out.reserve(pixels);

    int codeSize = minimumCodeSize + 1;
    int next = clear + 2;
    int old = -1;
    std::uint8_t first = 0;
    std::uint32_t bits = 0;
    int bitCount = 0;
    std::size_t at = 0;
    while (out.size() < pixels) {
        while (bitCount < codeSize && at < data.size()) {
            bits |= std::uint32_t(data[at++]) << bitCount;
            bitCount += 8;
        }
        if (bitCount < codeSize) break;
        const int code = static_cast<int>(bits & ((1u << codeSize) - 1));
        bits >>= codeSize;
        bitCount -= codeSize;

        if (code == clear) {
            codeSize = minimumCodeSize + 1;
            next = clear + 2;
            old = -1;
            continue;
        }
        if (code == end) break;
        if (old < 0) {
            if (code >= clear) return std::nullopt;
            first = static_cast<std::uint8_t>(code);
            out.push_back(first);
            old = code;
            continue;
        }
        int current = code;
        stack.clear();
        if (code >= next) {
            if (code > next) return std::nullopt;
            stack.push_back(first);
            current = old;
        }
        while (current >= clear) {
            stack.push_back(suffix[static_cast<std::size_t>(current)]);
            current = prefix[static_cast<std::size_t>(current)];
        }
        first = static_cast<std::uint8_t>(current);
        stack.push_back(first);
        for (auto it = stack.rbegin(); it != stack.rend() && out.size() < pixels; ++it) out.push_back(*it);
        if (next < 4096) {
            prefix[static_cast<std::size_t>(next)] = static_cast<std::uint16_t>(old);
            suffix[static_cast<std::size_t>(next)] = first;
            ++next;
            if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
        }
        old = code;
    }
    // A short frame keeps what it has; the rest stays transparent.
    return out;
}

}  // namespace

std::optional<Bitmap> decodeGIF(std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    const auto signature = in.take(6);
    if (signature.size() != 6 ||
        (std::memcmp(signature.data(), "GIF87a", 6) != 0 && std::memcmp(signature.data(), "GIF89a", 6) != 0))
        return std::nullopt;
    const int width = in.little16();
    const int height = in.little16();
    const std::uint8_t packed = in.byte();
    in.byte();  // background colour: shown as transparent, as browsers do
    in.byte();  // aspect ratio
    if (in.failed() || width == 0 || height == 0 || std::int64_t(width) * height > DecodedImage::maxPixels)
        return std::nullopt;
    std::span<const std::uint8_t> globalColours;
    if (packed & 0x80) globalColours = in.take(3u << ((packed & 0x07) + 1));

    int transparent = -1;  // no transparent colour
    while (!in.failed()) {
        const std::uint8_t introducer = in.byte();
        if (introducer == 0x21) {
            const std::uint8_t label = in.byte();
            auto data = in.subBlocks();
            if (label == 0xF9 && data.size() >= 4) transparent = (data[0] & 0x01) ? int(data[3]) : -1;
            continue;
        }
        if (introducer != 0x2C) return std::nullopt;  // the trailer, or garbage, before any frame
        const int left = in.little16();
        const int top = in.little16();
        const int frameWidth = in.little16();
        const int frameHeight = in.little16();
        const std::uint8_t framePacked = in.byte();
        std::span<const std::uint8_t> colours = globalColours;
        if (framePacked & 0x80) colours = in.take(3u << ((framePacked & 0x07) + 1));
        const int minimumCodeSize = in.byte();
        const auto data = in.subBlocks();
        if (in.failed() || frameWidth == 0 || frameHeight == 0 ||
            std::int64_t(frameWidth) * frameHeight > DecodedImage::maxPixels)
            return std::nullopt;
        const auto indices =
            decompress(data, minimumCodeSize, static_cast<std::size_t>(frameWidth) * static_cast<std::size_t>(frameHeight));
        if (!indices) return std::nullopt;

        // Interlaced frames store every 8th row, then the 4th, 2nd and 1st.
        std::vector<int> rows;
        if (framePacked & 0x40) {
            for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int y = start; y < frameHeight; y += step) rows.push_back(y);
        } else {
            for (int y = 0; y < frameHeight; ++y) rows.push_back(y);
        }
        Bitmap canvas = Bitmap::filled(width, height, 4, 0);
        for (std::size_t i = 0; i < indices->size(); ++i) {
            const int x = left + static_cast<int>(i % static_cast<std::size_t>(frameWidth));
            const int y = top + rows[i / static_cast<std::size_t>(frameWidth)];
            if (x >= width || y >= height) continue;
            const std::uint8_t index = (*indices)[i];
            if (index == transparent) continue;
            std::uint8_t* pixel = canvas.at(x, y);
            if (std::size_t(index) * 3 + 2 < colours.size()) std::memcpy(pixel, colours.data() + index * 3, 3);
            pixel[3] = 255;
        }
        return canvas;
    }
    return std::nullopt;
}

}  // namespace nuvik::host::ImageCodec
