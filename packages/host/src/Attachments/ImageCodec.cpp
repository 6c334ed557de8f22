#include "Attachments/ImageCodec.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace nuvik::host {

namespace {

constexpr std::uint8_t pngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool isPNG(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), pngSignature, 8) == 0;
}

bool isJPEG(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// libjpeg reports fatal errors through error_exit, which must not return.
struct JPEGErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info) {
    auto* errors = reinterpret_cast<JPEGErrors*>(info->err);
    std::longjmp(errors->jump, 1);
}

void jpegQuiet(j_common_ptr, int) {}
void jpegNoOutput(j_common_ptr) {}

struct JPEGDecodeOut {
    Bitmap bitmap;
};

// Only plain C objects live in this frame across setjmp; the output is
// reached through a pointer.
bool decodeJPEGInto(const std::uint8_t* data, std::size_t size, int longerSideHint, JPEGDecodeOut* out) {
    jpeg_decompress_struct info;
    JPEGErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegErrorExit;
    errors.manager.emit_message = jpegQuiet;
    errors.manager.output_message = jpegNoOutput;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_RGBA;
    unsigned denominator = 1;
    if (longerSideHint > 0) {
        const unsigned longer = std::max(info.image_width, info.image_height);
        while (denominator < 8 && longer / (denominator * 2) >= static_cast<unsigned>(longerSideHint)) denominator *= 2;
    }
    info.scale_num = 1;
    info.scale_denom = denominator;
    jpeg_calc_output_dimensions(&info);
    const std::int64_t pixels = std::int64_t(info.output_width) * info.output_height;
    if (info.output_width == 0 || info.output_height == 0 || pixels > DecodedImage::maxPixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    out->bitmap.width = static_cast<int>(info.output_width);
    out->bitmap.height = static_cast<int>(info.output_height);
    out->bitmap.channels = 4;
    out->bitmap.pixels.assign(static_cast<std::size_t>(pixels) * 4, 0);
    const std::size_t stride = std::size_t(info.output_width) * 4;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out->bitmap.pixels.data() + std::size_t(info.output_scanline) * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

struct JPEGEncodeOut {
    std::vector<std::uint8_t> bytes;
    unsigned char* buffer = nullptr;  // the library's, freed by us
    unsigned long size = 0;
};

bool encodeJPEGInto(const Bitmap* rgb, int quality, JPEGEncodeOut* out) {
    jpeg_compress_struct info;
    JPEGErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegErrorExit;
    errors.manager.emit_message = jpegQuiet;
    errors.manager.output_message = jpegNoOutput;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::free(out->buffer);
        out->buffer = nullptr;
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out->buffer, &out->size);
    info.image_width = static_cast<JDIMENSION>(rgb->width);
    info.image_height = static_cast<JDIMENSION>(rgb->height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = std::size_t(rgb->width) * 3;
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPROW>(rgb->pixels.data() + std::size_t(info.next_scanline) * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    out->bytes.assign(out->buffer, out->buffer + out->size);
    jpeg_destroy_compress(&info);
    std::free(out->buffer);
    out->buffer = nullptr;
    return true;
}

// One source pixel's share of each output pixel along one axis.
struct Span {
    int first = 0;
    std::vector<float> weights;
};

std::vector<Span> areaSpans(int source, int target) {
    std::vector<Span> spans(static_cast<std::size_t>(target));
    const double scale = double(source) / target;
    for (int i = 0; i < target; ++i) {
        const double start = i * scale;
        const double end = (i + 1) * scale;
        Span& span = spans[static_cast<std::size_t>(i)];
        span.first = static_cast<int>(start);
        for (int s = span.first; s < source && s < end; ++s) {
            const double covered = std::min<double>(s + 1, end) - std::max<double>(s, start);
            if (covered > 0) span.weights.push_back(static_cast<float>(covered / scale));
            else span.weights.push_back(0.0f);
        }
    }
    return spans;
}

std::uint8_t toByte(float value) {
    return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

}  // namespace

Bitmap Bitmap::filled(int width, int height, int channels, std::uint8_t value) {
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.channels = channels;
    bitmap.pixels.assign(std::size_t(width) * std::size_t(height) * std::size_t(channels), value);
    return bitmap;
}

std::optional<DecodedImage> DecodedImage::decode(std::span<const std::uint8_t> bytes, int longerSideHint) {
    std::optional<Bitmap> bitmap;
    if (isPNG(bytes)) bitmap = ImageCodec::decodePNG(bytes);
    else if (isJPEG(bytes)) bitmap = ImageCodec::decodeJPEG(bytes, longerSideHint);
    else if (bytes.size() >= 6 && (std::memcmp(bytes.data(), "GIF87a", 6) == 0 || std::memcmp(bytes.data(), "GIF89a", 6) == 0))
        bitmap = ImageCodec::decodeGIF(bytes);
    if (!bitmap) return std::nullopt;
    DecodedImage image;
    image.bitmap = std::move(*bitmap);
    image.orientation = ImageCodec::exifOrientation(bytes).value_or(1);
    return image;
}

int DecodedImage::uprightWidth() const { return orientation >= 5 ? bitmap.height : bitmap.width; }
int DecodedImage::uprightHeight() const { return orientation >= 5 ? bitmap.width : bitmap.height; }

namespace ImageCodec {

std::optional<int> orientationInTIFF(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8) return std::nullopt;
    bool little = false;
    if (tiff[0] == 'I' && tiff[1] == 'I') little = true;
    else if (!(tiff[0] == 'M' && tiff[1] == 'M')) return std::nullopt;
    const auto u16 = [&](std::size_t at) -> std::optional<std::uint32_t> {
        if (at + 2 > tiff.size()) return std::nullopt;
        return little ? std::uint32_t(tiff[at]) | (std::uint32_t(tiff[at + 1]) << 8)
                      : (std::uint32_t(tiff[at]) << 8) | std::uint32_t(tiff[at + 1]);
    };
    const auto u32 = [&](std::size_t at) -> std::optional<std::uint32_t> {
        if (at + 4 > tiff.size()) return std::nullopt;
        const std::uint8_t* p = tiff.data() + at;
        return little ? std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                            (std::uint32_t(p[3]) << 24)
                      : bigEndian32(p);
    };
    if (u16(2) != 42u) return std::nullopt;
    const auto ifd = u32(4);
    if (!ifd) return std::nullopt;
    const auto count = u16(*ifd);
    if (!count) return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::size_t entry = std::size_t(*ifd) + 2 + std::size_t(i) * 12;
        const auto tag = u16(entry);
        if (!tag) return std::nullopt;
        if (*tag != 0x0112) continue;
        const auto type = u16(entry + 2);
        const auto value = u16(entry + 8);
        if (type != 3u || !value || *value < 1 || *value > 8) return std::nullopt;
        return static_cast<int>(*value);
    }
    return std::nullopt;
}

std::optional<int> exifOrientation(std::span<const std::uint8_t> bytes) {
    if (isJPEG(bytes)) {
        std::size_t at = 2;
        while (at + 4 <= bytes.size()) {
            if (bytes[at] != 0xFF) return std::nullopt;
            const std::uint8_t marker = bytes[at + 1];
            if (marker == 0xFF) {  // fill byte
                ++at;
                continue;
            }
            // Start of scan or end of image: no metadata after this.
            if (marker == 0xDA || marker == 0xD9) return std::nullopt;
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                at += 2;
                continue;
            }
            const std::size_t length = (std::size_t(bytes[at + 2]) << 8) | bytes[at + 3];
            if (length < 2 || at + 2 + length > bytes.size()) return std::nullopt;
            const auto segment = bytes.subspan(at + 4, length - 2);
            if (marker == 0xE1 && segment.size() >= 6 && std::memcmp(segment.data(), "Exif\0\0", 6) == 0)
                return orientationInTIFF(segment.subspan(6));
            at += 2 + length;
        }
        return std::nullopt;
    }
    if (isPNG(bytes)) {
        std::size_t at = 8;
        while (at + 12 <= bytes.size()) {
            const std::size_t length = bigEndian32(bytes.data() + at);
            if (length > bytes.size() - at - 12) return std::nullopt;
            const auto type = bytes.subspan(at + 4, 4);
            if (std::memcmp(type.data(), "eXIf", 4) == 0) return orientationInTIFF(bytes.subspan(at + 8, length));
            if (std::memcmp(type.data(), "IDAT", 4) == 0 || std::memcmp(type.data(), "IEND", 4) == 0)
                return std::nullopt;
            at += 12 + length;
        }
    }
    return std::nullopt;
}

Bitmap upright(const Bitmap& image, int orientation) {
    if (orientation <= 1 || orientation > 8) return image;
    const int w = image.width;
    const int h = image.height;
    const bool swaps = orientation >= 5;
    Bitmap result = Bitmap::filled(swaps ? h : w, swaps ? w : h, image.channels, 0);
    const auto c = static_cast<std::size_t>(image.channels);
    for (int y = 0; y < result.height; ++y) {
        for (int x = 0; x < result.width; ++x) {
            int sx = x;
            int sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; sy = y; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sx = x; sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            default: break;
            }
            std::memcpy(result.at(x, y), image.at(sx, sy), c);
        }
    }
    return result;
}

Bitmap scaledToFit(const Bitmap& image, int longerSide) {
    const int longer = std::max(image.width, image.height);
    if (longerSide <= 0 || longer <= longerSide || image.width == 0 || image.height == 0) return image;
    const double scale = double(longerSide) / longer;
    const int width = std::max(1, static_cast<int>(image.width * scale + 0.5));
    const int height = std::max(1, static_cast<int>(image.height * scale + 0.5));
    const int c = image.channels;
    const bool alpha = c == 4;
    const auto columns = areaSpans(image.width, width);
    const auto rows = areaSpans(image.height, height);

    // Horizontal pass into floats, colours weighted by alpha.
    std::vector<float> across(std::size_t(width) * image.height * c, 0.0f);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Span& span = columns[std::size_t(x)];
            float* out = &across[(std::size_t(y) * width + x) * c];
            for (std::size_t k = 0; k < span.weights.size(); ++k) {
                const std::uint8_t* in = image.at(span.first + static_cast<int>(k), y);
                const float weight = span.weights[k];
                const float a = alpha ? in[3] / 255.0f : 1.0f;
                for (int ch = 0; ch < 3; ++ch) out[ch] += in[ch] * a * weight;
                if (alpha) out[3] += in[3] * weight;
            }
        }
    }
    Bitmap result = Bitmap::filled(width, height, c, 0);
    std::vector<float> sum(static_cast<std::size_t>(c));
    for (int y = 0; y < height; ++y) {
        const Span& span = rows[std::size_t(y)];
        for (int x = 0; x < width; ++x) {
            std::fill(sum.begin(), sum.end(), 0.0f);
            for (std::size_t k = 0; k < span.weights.size(); ++k) {
                const float* in = &across[(std::size_t(span.first + static_cast<int>(k)) * width + x) * c];
                for (int ch = 0; ch < c; ++ch) sum[std::size_t(ch)] += in[ch] * span.weights[k];
            }
            std::uint8_t* out = result.at(x, y);
            if (alpha) {
                const float a = sum[3];
                out[3] = toByte(a);
                for (int ch = 0; ch < 3; ++ch) out[ch] = a > 0.0f ? toByte(sum[std::size_t(ch)] * 255.0f / a) : 0;
            } else {
                for (int ch = 0; ch < c; ++ch) out[ch] = toByte(sum[std::size_t(ch)]);
            }
        }
    }
    return result;
}

Bitmap onWhite(const Bitmap& image) {
    Bitmap result = Bitmap::filled(image.width, image.height, 3, 255);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* in = image.at(x, y);
            std::uint8_t* out = result.at(x, y);
            if (image.channels < 4) {
                std::memcpy(out, in, 3);
                continue;
            }
            const unsigned a = in[3];
            for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<std::uint8_t>((in[ch] * a + 255u * (255u - a) + 127u) / 255u);
        }
    }
    return result;
}

std::optional<std::vector<std::uint8_t>> encodeJPEG(const Bitmap& rgb, int quality) {
    if (rgb.channels != 3 || rgb.width <= 0 || rgb.height <= 0) return std::nullopt;
    JPEGEncodeOut out;
    if (!encodeJPEGInto(&rgb, std::clamp(quality, 1, 100), &out)) return std::nullopt;
    return std::move(out.bytes);
}

std::optional<std::vector<std::uint8_t>> encodePNG(const Bitmap& image) {
    if ((image.channels != 3 && image.channels != 4) || image.width <= 0 || image.height <= 0) return std::nullopt;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = image.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(size);
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

std::optional<Bitmap> decodePNG(std::span<const std::uint8_t> bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        png_image_free(&png);
        return std::nullopt;
    }
    if (png.width == 0 || png.height == 0 || std::int64_t(png.width) * png.height > DecodedImage::maxPixels) {
        png_image_free(&png);
        return std::nullopt;
    }
    png.format = PNG_FORMAT_RGBA;
    Bitmap bitmap = Bitmap::filled(static_cast<int>(png.width), static_cast<int>(png.height), 4, 0);
    if (!png_image_finish_read(&png, nullptr, bitmap.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    return bitmap;
}

std::optional<Bitmap> decodeJPEG(std::span<const std::uint8_t> bytes, int longerSideHint) {
    if (bytes.empty()) return std::nullopt;
    JPEGDecodeOut out;
    if (!decodeJPEGInto(bytes.data(), bytes.size(), longerSideHint, &out)) return std::nullopt;
    return std::move(out.bitmap);
}

}  // namespace ImageCodec

}  // namespace nuvik::host
