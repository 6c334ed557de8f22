#pragma once
// Where inside a repository a logo image is looked for, in order of
// preference. Shared by the host's logo finder and the desktop artwork.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::RepoLogoCandidates {

inline constexpr std::array<std::string_view, 23> root{
    "apple-touch-icon.png",
    "public/apple-touch-icon.png",
    "public/apple-touch-icon-180.png",
    "static/apple-touch-icon.png",
    "app/apple-touch-icon.png",
    "app/icon.png",
    "src/app/icon.png",
    "public/icon-192.png",
    "public/logo.png",
    "public/icon.png",
    "public/favicon.png",
    "favicon.png",
    "logo.png",
    "icon.png",
    "logo.jpg",
    "assets/icon.png",
    "assets/logo.png",
    "assets/images/icon.png",
    "assets/brand/icon.png",
    "assets/brand/logo.png",
    ".github/logo.png",
    "docs/logo.png",
    "images/logo.png",
};

// Relative to one folder directly inside the repository's "apps" folder.
inline constexpr std::array<std::string_view, 6> app{
    "public/apple-touch-icon.png", "public/apple-touch-icon-180.png", "public/icon-192.png",
    "app/icon.png",                "assets/icon.png",                 "assets/images/icon.png",
};

inline constexpr std::size_t maxAppDirectories = 8;

// Names without a leading ".", sorted by the scalars of their NFC forms,
// at most maxAppDirectories; duplicates stay.
std::vector<std::string> appDirectories(const std::vector<std::string>& names);

// The root paths, then each app path under "apps/<name>/" for every kept name.
std::vector<std::string> paths(const std::vector<std::string>& appNames);

}  // namespace nuvik::RepoLogoCandidates
