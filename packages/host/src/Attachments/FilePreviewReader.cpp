#include "Attachments/FilePreviewReader.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Attachments/FileAccessPolicy.hpp"
#include "Attachments/FileSniffer.hpp"
#include "Attachments/ImageCodec.hpp"

namespace nuvik::host {

namespace {

std::unexpected<WireError> refusal(FilePreviewRefusal refusal) { return std::unexpected(WireError::preview(refusal)); }

FilePreviewRefusal openRefusal(int error) {
    switch (error) {
    case ENOENT:
        return FilePreviewRefusal::notFound;
    case ENOTDIR:
    case ELOOP:
        return FilePreviewRefusal::outsideFolders;
    default:
        return FilePreviewRefusal::unreadable;
    }
}

// Reads up to `count` bytes at `offset`, as many as the file gives.
std::expected<std::vector<std::uint8_t>, int> readAt(int fd, std::int64_t offset, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        const auto got = ::pread(fd, bytes.data() + filled, count - filled, static_cast<off_t>(offset + filled));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace

std::expected<PreviewFile, WireError> PreviewFile::open(const std::string& path, bool requiresOwnedFile) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return refusal(FilePreviewRefusal::notFound);
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);

    PreviewFile file;
    {
        auto directory = FileAccessPolicy::openDirectoryRefusingLinks(parent);
        if (!directory) return refusal(openRefusal(directory.error()));
        file.handle = FileDescriptor(
            ::openat(directory->get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
        if (!file.handle.valid()) return refusal(openRefusal(errno));
    }
    struct stat status {};
    if (::fstat(file.handle.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return refusal(FilePreviewRefusal::notRegular);
    file.size = static_cast<std::int64_t>(status.st_size);
    if (requiresOwnedFile) {
        if (status.st_uid != ::geteuid()) return refusal(FilePreviewRefusal::outsideFolders);
        if (file.size > FilePreviewReader::imageLimit) return refusal(FilePreviewRefusal::tooLarge);
    }
    const auto sample = readAt(file.handle.get(), 0, FileSniffer::sampleBytes);
    if (!sample) return refusal(FilePreviewRefusal::unreadable);
    file.type = FileSniffer::sniff(*sample, name);
    if (file.type.kind == FileKind::unknown) return refusal(FilePreviewRefusal::fileType);
    return file;
}

int FilePreviewReader::clampedThumbnailPixels(std::int64_t requested) {
    return static_cast<int>(std::clamp<std::int64_t>(requested, minThumbnailPixels, maxThumbnailPixels));
}

std::expected<std::vector<std::uint8_t>, WireError> FilePreviewReader::thumbnail(const DecodedImage* source,
                                                                                 int pixels) {
    if (source == nullptr || pixels < minThumbnailPixels) return refusal(FilePreviewRefusal::unreadable);
    for (;;) {
        // Shrinking first and turning afterwards gives the same picture: the
        // longer side does not depend on the orientation.
        const Bitmap small = ImageCodec::upright(ImageCodec::scaledToFit(source->bitmap, pixels), source->orientation);
        if (small.width == 0 || small.height == 0) return refusal(FilePreviewRefusal::unreadable);
        const Bitmap white = ImageCodec::onWhite(small);
        for (const int quality : {80, 60, 40}) {
            auto jpeg = ImageCodec::encodeJPEG(white, quality);
            if (jpeg && jpeg->size() <= thumbnailBudget) return std::move(*jpeg);
        }
        if (pixels < 2 * minThumbnailPixels) return refusal(FilePreviewRefusal::unreadable);
        pixels /= 2;
    }
}

std::expected<FilePreviewReader::Chunk, WireError> FilePreviewReader::slice(const PreviewFile& file,
                                                                           std::int64_t total,
                                                                           std::int64_t offset) {
    if (offset != 0 && (offset < 0 || offset >= total))
        return std::unexpected(WireError(WireErrorCode::refused, "Read past the end of the file"));
    const auto count = static_cast<std::size_t>(std::min(std::max<std::int64_t>(total - offset, 0), sliceBytes));
    Chunk chunk;
    chunk.kind = file.type.kind;
    chunk.contentType = file.type.contentType;
    chunk.totalBytes = total;
    chunk.offset = offset;
    if (count > 0) {
        auto bytes = readAt(file.handle.get(), offset, count);
        if (!bytes) return refusal(FilePreviewRefusal::unreadable);
        chunk.data = Data(std::move(*bytes));
    }
    chunk.isLast = offset + static_cast<std::int64_t>(chunk.data.size()) >= total;
    return chunk;
}

std::expected<FilePreviewReader::Chunk, WireError> FilePreviewReader::read(
    const std::string& realPath, std::int64_t offset, std::optional<std::int64_t> thumbnailPixels,
    bool requiresOwnedFile) {
    auto opened = PreviewFile::open(realPath, requiresOwnedFile);
    if (!opened) return std::unexpected(opened.error());
    const PreviewFile& file = *opened;
    const std::string name = realPath.substr(realPath.rfind('/') + 1);

    switch (file.type.kind) {
    case FileKind::unknown:
        return refusal(FilePreviewRefusal::fileType);
    case FileKind::text:
    case FileKind::markdown: {
        auto chunk = slice(file, std::min(file.size, textCap), offset);
        if (!chunk) return chunk;
        chunk->name = name;
        chunk->truncated = file.size > textCap;
        return chunk;
    }
    case FileKind::image:
    case FileKind::pdf:
        break;
    }
    if (file.size > imageLimit) return refusal(FilePreviewRefusal::tooLarge);
    if (file.type.kind == FileKind::pdf || !thumbnailPixels) {
        auto chunk = slice(file, file.size, offset);
        if (!chunk) return chunk;
        chunk->name = name;
        return chunk;
    }
    // The whole image, at most the limit (the file may have grown since).
    auto bytes = readAt(file.handle.get(), 0, static_cast<std::size_t>(imageLimit) + 1);
    if (!bytes || bytes->size() > static_cast<std::size_t>(imageLimit)) return refusal(FilePreviewRefusal::unreadable);
    const int pixels = clampedThumbnailPixels(*thumbnailPixels);
    const auto decoded = DecodedImage::decode(*bytes, pixels);
    bytes->clear();
    bytes->shrink_to_fit();
    auto jpeg = thumbnail(decoded ? &*decoded : nullptr, pixels);
    if (!jpeg) return std::unexpected(jpeg.error());
    return thumbnailChunk(name, std::move(*jpeg));
}

FilePreviewReader::Chunk FilePreviewReader::thumbnailChunk(std::string name, std::vector<std::uint8_t> jpeg) {
    Chunk chunk;
    chunk.name = std::move(name);
    chunk.kind = FileKind::image;
    chunk.contentType = "image/jpeg";
    chunk.totalBytes = static_cast<std::int64_t>(jpeg.size());
    chunk.offset = 0;
    chunk.data = Data(std::move(jpeg));
    chunk.isLast = true;
    chunk.isThumbnail = true;
    return chunk;
}

FileContent FilePreviewReader::content(const Chunk& chunk, std::string requestId, std::string sessionId,
                                       std::string path) {
    FileContent content;
    content.requestId = std::move(requestId);
    content.sessionId = std::move(sessionId);
    content.path = std::move(path);
    content.name = chunk.name;
    content.kind = chunk.kind;
    content.contentType = chunk.contentType;
    content.totalBytes = chunk.totalBytes;
    content.offset = chunk.offset;
    content.data = chunk.data;
    content.isLast = chunk.isLast;
    content.isThumbnail = chunk.isThumbnail;
    content.truncated = chunk.truncated;
    return content;
}

}  // namespace nuvik::host
