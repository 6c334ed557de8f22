#pragma once
// The rule for session ids that name a parent or a child in a parent link:
// 1 to 256 UTF-8 bytes, no controls, no space, no DEL and no C1 controls.
// Other characters, non-ASCII letters included, are fine; ids are never
// trimmed or changed.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nuvik::host::ParentSessionID {

inline constexpr std::size_t maxBytes = 256;

bool isValid(std::string_view id);

// The id unchanged when it is valid, else nothing.
std::optional<std::string> validate(std::string_view id);

}  // namespace nuvik::host::ParentSessionID
