#pragma once
// One answer to a client's read of a file: a slice of at most 128 KiB at an
// offset (text capped at 512 KiB), or for an image a JPEG thumbnail drawn on
// white. Every read opens the file afresh by its canonical path, never
// following a link; nothing is kept between reads.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Attachments/FileSniffer.hpp"
#include "Platform/FileDescriptor.hpp"
#include "nuvik/attachments/Attachments.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

struct DecodedImage;

// One file opened for a preview by its canonical path: the folders on the
// way and the file itself are opened without following a link.
struct PreviewFile {
    FileDescriptor handle;
    std::int64_t size = 0;  // when it was opened
    FileSniffer::Result type;  // of its first 8192 bytes; never unknown

    // `requiresOwnedFile`: the file must be the host user's and at most 20 MiB.
    static std::expected<PreviewFile, WireError> open(const std::string& path, bool requiresOwnedFile);
};

struct FilePreviewReader {
    static constexpr std::int64_t sliceBytes = 131072;
    static constexpr std::int64_t textCap = 524288;
    static constexpr std::int64_t imageLimit = 20971520;
    static constexpr int minThumbnailPixels = 64;
    static constexpr int maxThumbnailPixels = 1024;
    static constexpr std::size_t thumbnailBudget = 131072;

    struct Chunk {
        std::string name;
        FileKind kind = FileKind::unknown;
        std::string contentType;
        std::int64_t totalBytes = 0;
        std::int64_t offset = 0;
        Data data;
        bool isLast = false;
        bool isThumbnail = false;
        bool truncated = false;
        bool operator==(const Chunk&) const = default;
    };

    // `realPath` is the canonical path the access policy answered;
    // `requiresOwnedFile` its temporary flag. Fails only with wire errors.
    static std::expected<Chunk, WireError> read(const std::string& realPath, std::int64_t offset,
                                                std::optional<std::int64_t> thumbnailPixels, bool requiresOwnedFile);

    // A JPEG of at most 128 KiB whose longer side is at most `pixels`,
    // upright, transparent areas white; halves the size while it does not fit.
    static std::expected<std::vector<std::uint8_t>, WireError> thumbnail(const DecodedImage* source, int pixels);

    static int clampedThumbnailPixels(std::int64_t requested);
    // The answer carrying a whole thumbnail.
    static Chunk thumbnailChunk(std::string name, std::vector<std::uint8_t> jpeg);

    // Fills a chunk's file part of a file-content frame.
    static FileContent content(const Chunk& chunk, std::string requestId, std::string sessionId, std::string path);

private:
    // At most one slice of `total` bytes from `offset`; an offset other than
    // 0 must lie inside.
    static std::expected<Chunk, WireError> slice(const PreviewFile& file, std::int64_t total, std::int64_t offset);
};

}  // namespace nuvik::host
