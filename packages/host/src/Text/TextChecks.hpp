#pragma once
// Checks and digests of short texts that several readers of untrusted files share.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace nuvik::host::TextChecks {

// Valid UTF-8 without control or format characters (categories Cc and Cf).
bool isPlainText(std::string_view text);

// The SHA-256 digest of the bytes. Aborts where the library has no SHA-256:
// no caller has a safe way to go on without it.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// The SHA-256 digest of the bytes in lower-case hexadecimal.
std::string sha256Hex(std::string_view bytes);

}  // namespace nuvik::host::TextChecks
