#pragma once
// The form of a direct push token.
#include <cstddef>
#include <string_view>

namespace nuvik::host::Push::PushTokens {

inline constexpr std::size_t minBytes = 16;
inline constexpr std::size_t maxBytes = 200;

// 16 to 200 ASCII hexadecimal digits (either case), an even number of them.
bool isValid(std::string_view token);

}  // namespace nuvik::host::Push::PushTokens
