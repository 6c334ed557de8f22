#pragma once
// A file stored from a client's upload, or copied from one into a session's
// repository; only a repository copy carries the digest of what was written.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "nuvik/attachments/Attachments.hpp"

namespace nuvik::host {

struct StoredFile {
    using Digest = std::array<std::uint8_t, 32>;

    std::string name;  // last path component
    std::string path;  // absolute
    std::int64_t byteCount = 0;
    FileKind kind = FileKind::unknown;
    std::string contentType;
    // SHA-256 of the content, for repository copies only.
    std::optional<Digest> repositoryDigest;

    bool operator==(const StoredFile&) const = default;
};

}  // namespace nuvik::host
