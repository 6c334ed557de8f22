#include "nuvik/marks/InstalledAgentMarks.hpp"

#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(InstalledAgentMarks)

namespace {

constexpr std::array<std::uint8_t, 8> pngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) | (std::uint32_t(bytes[at + 2]) << 8) |
           std::uint32_t(bytes[at + 3]);
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Walks the chunks from the signature to IEND. The first chunk is IHDR; an
// acTL chunk makes the file an animation (several images), which is refused.
bool isSingleImagePNG(std::span<const std::uint8_t> png, std::int64_t maxPixels) {
    if (png.size() < pngSignature.size() || !std::equal(pngSignature.begin(), pngSignature.end(), png.begin()))
        return false;
    std::size_t at = pngSignature.size();
    bool first = true, sawData = false;
    while (true) {
        if (png.size() - at < 12) return false;
        const std::uint32_t length = bigEndian32(png, at);
        if (length > 0x7FFFFFFFu || length > png.size() - at - 12) return false;
        const auto typeAndData = png.subspan(at + 4, 4 + std::size_t(length));
        if (crc32(typeAndData) != bigEndian32(png, at + 8 + length)) return false;
        const std::string_view type(reinterpret_cast<const char*>(typeAndData.data()), 4);
        const auto data = typeAndData.subspan(4);
        if (first) {
            if (type != "IHDR" || length != 13) return false;
            const std::uint32_t width = bigEndian32(data, 0), height = bigEndian32(data, 4);
            if (width < 1 || height < 1 || width > std::uint64_t(maxPixels) || height > std::uint64_t(maxPixels))
                return false;
            first = false;
        } else if (type == "IHDR") {
            return false;
        } else if (type == "acTL" || type == "fcTL" || type == "fdAT") {
            return false;
        } else if (type == "IDAT") {
            sawData = true;
        } else if (type == "IEND") {
            return sawData && at + 12 == png.size();
        }
        at += 12 + std::size_t(length);
    }
}

}  // namespace

bool InstalledAgentMarks::isUsableMark(const std::optional<Data>& mark) {
    if (!mark || mark->empty()) return false;
    if (static_cast<std::int64_t>(mark->size()) > maxBytes) return false;
    return isSingleImagePNG(mark->bytes, maxPixels);
}

}  // namespace nuvik
