#pragma once
// Hashed session references: what a push carries instead of a session id.
#include <cstddef>
#include <string>
#include <string_view>

namespace nuvik::PushReference {

inline constexpr std::size_t length = 32;

// First 32 lower-case hexadecimal digits of the SHA-256 of the text's bytes.
std::string forSession(std::string_view sessionId);

// Exactly 32 characters of 0-9 and a-f.
bool isValid(std::string_view reference);

// The reference a given device may use as a notification filter.
std::string focus(std::string_view pairingKeyID, std::string_view sessionReference);

}  // namespace nuvik::PushReference
