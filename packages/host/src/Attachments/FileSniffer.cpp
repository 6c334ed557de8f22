#include "Attachments/FileSniffer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace nuvik::host {

namespace {

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

bool equalsAt(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

bool validUTF8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t scalar = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            scalar = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            scalar = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            scalar = b & 0x07;
        } else {
            return false;
        }
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const std::uint8_t c = bytes[i + k];
            if ((c & 0xC0) != 0x80) return false;
            scalar = (scalar << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and scalars past U+10FFFF.
        if ((length == 3 && scalar < 0x800) || (length == 4 && (scalar < 0x10000 || scalar > 0x10FFFF)) ||
            (scalar >= 0xD800 && scalar <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string lowerExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return extension;
}

}  // namespace

bool FileSniffer::isMarkdownExtension(std::string_view extension) {
    return extension == "md" || extension == "markdown" || extension == "mdown" || extension == "mkd";
}

bool FileSniffer::isText(std::span<const std::uint8_t> sample) {
    if (sample.empty()) return true;
    for (const std::uint8_t b : sample)
        if (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0C && b != 0x0D) return false;
    if (validUTF8(sample)) return true;
    if (sample.size() != sampleBytes) return false;
    // The sample may cut a character that the file goes on with: complete it
    // with continuation bytes and see whether that makes it valid.
    std::vector<std::uint8_t> extended(sample.begin(), sample.end());
    for (const std::uint8_t filler : {std::uint8_t{0x80}, std::uint8_t{0xA0}}) {
        extended.resize(sample.size());
        for (int count = 1; count <= 3; ++count) {
            extended.push_back(filler);
            if (validUTF8(extended)) return true;
        }
    }
    return false;
}

FileSniffer::Result FileSniffer::sniff(std::span<const std::uint8_t> bytes, std::string_view name) {
    const auto sample = bytes.first(std::min(bytes.size(), sampleBytes));
    static constexpr std::array<std::uint8_t, 8> png{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (sample.size() >= png.size() && std::equal(png.begin(), png.end(), sample.begin()))
        return {FileKind::image, "image/png", "png"};
    if (sample.size() >= 3 && sample[0] == 0xFF && sample[1] == 0xD8 && sample[2] == 0xFF)
        return {FileKind::image, "image/jpeg", "jpg"};
    if (startsWith(sample, "GIF87a") || startsWith(sample, "GIF89a")) return {FileKind::image, "image/gif", "gif"};
    if (sample.size() >= 12 && startsWith(sample, "RIFF") && equalsAt(sample, 8, "WEBP"))
        return {FileKind::image, "image/webp", "webp"};
    if (sample.size() >= 12 && equalsAt(sample, 4, "ftyp")) {
        for (const std::string_view brand : {"heic", "heix", "heif", "mif1", "msf1"})
            if (equalsAt(sample, 8, brand)) return {FileKind::image, "image/heic", "heic"};
    }
    if (startsWith(sample, "%PDF-")) return {FileKind::pdf, "application/pdf", "pdf"};
    if (!isText(sample)) return {FileKind::unknown, "application/octet-stream", std::nullopt};
    if (isMarkdownExtension(lowerExtension(name))) return {FileKind::markdown, "text/markdown", std::nullopt};
    return {FileKind::text, "text/plain", std::nullopt};
}

FileSniffer::Result FileSniffer::sniff(std::string_view bytes, std::string_view name) {
    return sniff(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                 name);
}

}  // namespace nuvik::host
