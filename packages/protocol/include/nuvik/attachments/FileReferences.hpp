#pragma once
// The files one transcript entry mentions: paths in prose, in quotes, in
// Markdown image links, a tool's path list, and the attachment lines a user
// message carries. Pure: nothing here touches a file, and a mention grants
// no access by itself; the host's access policy decides what may be read.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik {

struct TranscriptEntry;

struct FileReference {
    enum class Kind { image, document };

    std::string path;  // as written, after cleaning; may be "image:<id>"
    Kind kind = Kind::document;

    const std::string& id() const { return path; }
    // "Tool image" for a transcript image, else the last non-empty component,
    // else the whole path.
    std::string name() const;
    bool operator==(const FileReference&) const = default;
};

namespace FileReferences {

inline constexpr std::size_t maxPerEntry = 4;
inline constexpr std::array<std::string_view, 6> imageExtensions{"png", "jpg", "jpeg", "gif", "webp", "heic"};
inline constexpr std::array<std::string_view, 9> documentExtensions{"pdf", "md",   "markdown", "txt", "log",
                                                                    "json", "csv", "yaml",     "yml"};

// Image or document by the extension of the last component, in lower case;
// none for any other extension or none at all.
std::optional<FileReference::Kind> kind(std::string_view path);

// The references of one text, in order of appearance, at most maxPerEntry;
// only the first 16,384 characters are read.
std::vector<FileReference> scan(std::string_view text);

struct SentAttachments {
    std::string caption;              // the message without its attachment lines
    std::vector<FileReference> files;  // in the order of the text
    bool operator==(const SentAttachments&) const = default;
};
// Splits the trailing attachment lines (stored paths under an
// "attachments" folder) off a user message.
SentAttachments sentAttachments(std::string_view text);

// Sent attachments, then the entry's tool paths (or its text scanned), then
// its tool output scanned; each path once.
std::vector<FileReference> references(const TranscriptEntry& entry);

}  // namespace FileReferences

}  // namespace nuvik
