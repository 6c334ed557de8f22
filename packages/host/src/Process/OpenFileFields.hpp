#pragma once
// Pieces of the open-file listing that the agent adapters build from /proc,
// in the field form a listing tool would print: a tag byte, the value, NUL.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nuvik::host::OpenFileFields {

// "r", "w" or "u" from a descriptor's open flags in its fdinfo file.
std::optional<std::string> accessMode(const std::filesystem::path& fdinfo);

void append(std::string& out, char tag, std::string_view value);

}  // namespace nuvik::host::OpenFileFields
