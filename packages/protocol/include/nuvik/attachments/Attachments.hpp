#pragma once
// Files moving between a client and the host: upload chunks, the stored
// answer, file reads and their pieces, and where a session's attachments may
// be saved in its repository. Data only: producers and consumers keep the
// limits of WireLimits; refusals are FilePreviewRefusal (wire/WireError.hpp).
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

enum class FileKind { image, text, markdown, pdf, unknown };
BOOST_DESCRIBE_ENUM(FileKind, image, text, markdown, pdf, unknown)
NUVIK_WIRE_RAW_ENUM_CODABLE(FileKind);

struct AttachmentChunk {
    std::string uploadId;  // the same in every chunk of one file
    std::string name;
    std::int64_t totalBytes = 0;
    std::int64_t offset = 0;
    Data data;
    bool isLast = false;
    bool operator==(const AttachmentChunk&) const = default;
};
BOOST_DESCRIBE_STRUCT(AttachmentChunk, (), (uploadId, name, totalBytes, offset, data, isLast))
NUVIK_WIRE_CODABLE(AttachmentChunk);

struct StoredAttachment {
    std::string requestId;
    std::string sessionId;
    std::string uploadId;
    std::string name;
    std::string path;  // absolute, on the host
    std::int64_t byteCount = 0;
    FileKind kind = FileKind::unknown;
    std::string contentType;
    bool operator==(const StoredAttachment&) const = default;
};
BOOST_DESCRIBE_STRUCT(StoredAttachment, (), (requestId, sessionId, uploadId, name, path, byteCount, kind, contentType))
NUVIK_WIRE_CODABLE(StoredAttachment);

struct FileReadRequest {
    std::string path;  // a path the transcript mentions, or "image:<id>"
    std::int64_t offset = 0;
    std::optional<std::int64_t> thumbnailPixels;  // longer edge of a wanted thumbnail
    bool operator==(const FileReadRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileReadRequest, (), (path, offset, thumbnailPixels))
NUVIK_WIRE_CODABLE(FileReadRequest);

struct FileContent {
    std::string requestId;
    std::string sessionId;
    std::string path;
    std::string name;
    FileKind kind = FileKind::unknown;
    std::string contentType;
    std::int64_t totalBytes = 0;  // of everything sent for this file
    std::int64_t offset = 0;
    Data data;
    bool isLast = false;
    bool isThumbnail = false;
    bool truncated = false;  // a text preview cut at its limit
    bool operator==(const FileContent&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileContent, (),
                      (requestId, sessionId, path, name, kind, contentType, totalBytes, offset, data, isLast,
                       isThumbnail, truncated))
NUVIK_WIRE_CODABLE(FileContent);

// Clients send it back exactly as the host gave it; the host compares the
// opaque texts with the folder's current state before it saves.
struct RepositoryAttachmentTarget {
    std::string folder;
    std::string identity;
    std::optional<std::string> attachmentsDirectory;
    bool operator==(const RepositoryAttachmentTarget&) const = default;
};
BOOST_DESCRIBE_STRUCT(RepositoryAttachmentTarget, (), (folder, identity, attachmentsDirectory))
NUVIK_WIRE_CODABLE(RepositoryAttachmentTarget);

}  // namespace nuvik
