#pragma once
// This host's install id at the push relay, kept in the data directory.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/SecureFile.hpp"

namespace nuvik::host::Push::PushRelayHostID {

inline constexpr std::string_view fileName = "push-relay-host-id";

// The stored id, or a new one stored in place of a missing or damaged file.
std::expected<std::string, SecureFileError> load(const std::filesystem::path& directory);

// The stored id when the file holds a valid one; never creates anything.
std::optional<std::string> read(const std::filesystem::path& directory);

}  // namespace nuvik::host::Push::PushRelayHostID
