#pragma once
// The host's private files: owner-only folders, whole files replaced through
// a fresh temporary file (mode 0600) and a rename, and log lines appended with
// one write. Nothing here follows a symbolic link at the file itself or at
// the folder that holds it, and folders that others could write are fixed
// or refused before anything goes into them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace nuvik::host {

// `operation` names the system step that failed ("mkdir", "create", "rename",
// "open", "write", "fsync") and `code` the errno read right after it;
// `message` is the worded form for logs and error texts.
struct SecureFileError {
    std::string message;
    std::string operation = {};
    std::int32_t code = 0;
    bool operator==(const SecureFileError&) const = default;
};

namespace SecureFile {

using IOError = SecureFileError;

// Creates the directory and its missing parents with mode 0700. An existing
// directory keeps its mode unless group or others could write into it; then
// those bits are taken away. The directory itself must not be a symbolic
// link and must belong to this user.
std::expected<void, SecureFileError> ensureDirectory(const std::filesystem::path& directory);

// Replaces the whole file atomically with mode 0600, creating its folder
// first. The temporary ".<name>.<UUID>.tmp" is created exclusively and forced
// to disk before the rename, so a crash leaves the old or the new contents.
std::expected<void, SecureFileError> write(std::string_view bytes, const std::filesystem::path& target);

// Appends the bytes and one line feed with a single write(2), creating the
// file with mode 0600 (an existing file keeps its mode); with `sync` the line
// is on stable storage when this returns. A symbolic link or anything but a
// regular file at the path is refused.
std::expected<void, SecureFileError> appendLine(std::string_view bytes, const std::filesystem::path& file, bool sync);

}  // namespace SecureFile
}  // namespace nuvik::host
