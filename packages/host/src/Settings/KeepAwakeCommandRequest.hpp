#pragma once
// The body of POST /cli/keep-awake: the mode the running host should switch to.
#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/settings/KeepAwakeMode.hpp"

namespace nuvik::host {

struct KeepAwakeCommandRequest {
    KeepAwakeMode mode = KeepAwakeMode::off;  // required when decoding
    bool operator==(const KeepAwakeCommandRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(KeepAwakeCommandRequest, (), (mode))
NUVIK_WIRE_CODABLE(KeepAwakeCommandRequest);

}  // namespace nuvik::host
