#pragma once
// Two sample files for the demonstration repository of fixture mode, so a
// client can preview files without a real agent: a Markdown note and a
// picture of a login screen drawn from simple shapes at run time (no image
// file ships with the host).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "Platform/SecureFile.hpp"

namespace nuvik::host::FixtureAttachments {

inline constexpr std::string_view imagePath = "docs/screens/login.png";
inline constexpr std::string_view notesPath = "NOTES.md";
inline constexpr std::string_view notes =
    "# Auth middleware notes\n"
    "\n"
    "- The check runs **once** per request, in `src/middleware/auth.ts`.\n"
    "- Sessions use the `shop_session` cookie (one hour).\n"
    "- Next: [rotate the cookie](https://docs.example.com/never-followed) on login.";

inline constexpr int imageWidth = 360;
inline constexpr int imageHeight = 240;

// One filled rounded rectangle, in points with the origin at the bottom left.
struct Shape {
    double x = 0, y = 0, width = 0, height = 0;
    double radius = 0;
    double red = 0, green = 0, blue = 0;
};

// Card, title bar, two fields, button and its label, in drawing order.
const std::vector<Shape>& shapes();

// The PNG of the drawing (360 by 240, opaque RGB); empty when encoding fails.
std::vector<std::uint8_t> loginScreenPNG();

// Writes the picture and the note under `root`, replacing earlier ones; the
// first failure ends it with the files written so far left in place.
std::expected<void, SecureFileError> seed(const std::filesystem::path& root);

}  // namespace nuvik::host::FixtureAttachments
