#pragma once
// How the host keeps the machine awake.
#include <array>
#include <string_view>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

enum class KeepAwakeMode { off, whileWorking, always };
BOOST_DESCRIBE_ENUM(KeepAwakeMode, off, whileWorking, always)
NUVIK_WIRE_RAW_ENUM_CODABLE(KeepAwakeMode);

inline constexpr KeepAwakeMode defaultKeepAwakeMode = KeepAwakeMode::off;
inline constexpr std::array<KeepAwakeMode, 3> allKeepAwakeModes{KeepAwakeMode::off, KeepAwakeMode::whileWorking,
                                                                 KeepAwakeMode::always};

std::string_view title(KeepAwakeMode mode);
std::string_view detailText(KeepAwakeMode mode);

}  // namespace nuvik
