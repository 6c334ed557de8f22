#pragma once
// Finds the logo image a repository carries itself (a web icon, an app icon,
// a logo in the usual asset folders) and reads it safely: no symbolic links,
// bounded size, PNG or JPEG only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nuvik/repos/RepoCatalog.hpp"

namespace nuvik::host::RepoLogoFinder {

inline constexpr std::size_t maxBytes = 98'304;

struct Found {
    std::string path;  // relative to the repository root, "/"-separated
    RepoLogoInfo info;
    bool operator==(const Found&) const = default;
};

// The relative paths tried for the repository at `root`, in order.
std::vector<std::string> candidatePaths(const std::string& root);
// The bytes of the logo file at `relative` below `root`, or none: no link
// is followed below the root, and only non-empty PNG or JPEG files of at most
// maxBytes count.
std::optional<std::vector<std::uint8_t>> read(const std::string& root, const std::string& relative);
// 16 lower-case hexadecimal digits: the first 8 bytes of the SHA-256 digest.
std::string hash(const std::vector<std::uint8_t>& data);
RepoLogoInfo info(const std::vector<std::uint8_t>& data);
// The first candidate that reads as a logo.
std::optional<Found> find(const std::string& root);

}  // namespace nuvik::host::RepoLogoFinder
