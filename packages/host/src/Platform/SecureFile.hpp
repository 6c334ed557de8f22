#pragma once
// Owner-only files of the host: written to "<name>.tmp" (mode 0600), then
// renamed over the target, never through a symbolic link.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace nuvik::host {

struct SecureFileError {
    std::string message;
    bool operator==(const SecureFileError&) const = default;
};

namespace SecureFile {

std::expected<void, SecureFileError> write(std::string_view bytes, const std::filesystem::path& target);

// Creates the directory and its missing parents with mode 0700.
std::expected<void, SecureFileError> ensureDirectory(const std::filesystem::path& directory);

}  // namespace SecureFile
}  // namespace nuvik::host
