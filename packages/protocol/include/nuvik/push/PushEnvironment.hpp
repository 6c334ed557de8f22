#pragma once
// Apple's two push environments of a device token.
#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

enum class PushEnvironment { sandbox, production };
BOOST_DESCRIBE_ENUM(PushEnvironment, sandbox, production)
NUVIK_WIRE_RAW_ENUM_CODABLE(PushEnvironment);

}  // namespace nuvik
