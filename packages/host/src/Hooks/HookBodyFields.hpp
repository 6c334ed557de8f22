#pragma once
// The key rules both hook bodies share: one JSON object; a key present with
// null counts as absent; a key of another type than expected fails the body.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "Hooks/HookParseError.hpp"
#include "Hooks/JSONValue.hpp"

namespace nuvik::host::HookBodyFields {

// The body as an object; `malformed` for anything else, `tooLarge` over the limit.
std::expected<nlohmann::json, HookParseError> object(std::string_view body, std::size_t maximumBytes);

// Each reads one key into `out` (none when absent or null) and gives false
// when the key holds another type than asked for.
bool read(const nlohmann::json& object, std::string_view key, std::optional<std::string>& out);
bool read(const nlohmann::json& object, std::string_view key, std::optional<bool>& out);
// Whole numbers that fit 64 bits.
bool read(const nlohmann::json& object, std::string_view key, std::optional<std::int64_t>& out);
// Any JSON type.
bool read(const nlohmann::json& object, std::string_view key, std::optional<JSONValue>& out);
// Present at all, null included.
bool has(const nlohmann::json& object, std::string_view key);

}  // namespace nuvik::host::HookBodyFields
