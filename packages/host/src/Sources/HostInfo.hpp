#pragma once
// The host program's own version numbers, as its health reply gives them.
#include <string_view>

#include "nuvik/WireCoding.hpp"

namespace nuvik::host::HostInfo {

inline constexpr std::string_view version = "0.0.1";
inline constexpr int protocolVersion = ProtocolVersion::current;
static_assert(protocolVersion == 1);

}  // namespace nuvik::host::HostInfo
