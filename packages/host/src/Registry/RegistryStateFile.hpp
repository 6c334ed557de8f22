#pragma once
// Reading back the registry's own small state files (parking, parent links).
// They are written whole through SecureFile; reading never follows a link and
// gives up on anything that is not a plain file of sensible size.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace nuvik::host::RegistryStateFile {

inline constexpr std::size_t maxBytes = 8 * 1024 * 1024;

enum class ReadFailure {
    missing,     // no file: nothing was ever saved
    unreadable,  // a link, not a regular file, too large, or a read error
};

std::expected<std::string, ReadFailure> read(const std::filesystem::path& path);

}  // namespace nuvik::host::RegistryStateFile
