#pragma once
// Whole numbers as the host's texts write them.
#include <cstdint>
#include <optional>
#include <string_view>

namespace nuvik::host {

// An optional "+" or "-", then ASCII decimal digits and nothing else, within
// the signed 64-bit range ("-0" is 0).
std::optional<std::int64_t> parseSignedDecimal(std::string_view text);

}  // namespace nuvik::host
