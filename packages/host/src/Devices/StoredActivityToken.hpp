#pragma once
// A device's Live Activity push token, as the devices file keeps it.
#include <string>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/push/PushEnvironment.hpp"

namespace nuvik::host {

struct StoredActivityToken {
    std::string token;
    PushEnvironment environment = PushEnvironment::production;
    bool operator==(const StoredActivityToken&) const = default;
};
BOOST_DESCRIBE_STRUCT(StoredActivityToken, (), (token, environment))
NUVIK_WIRE_CODABLE(StoredActivityToken);

}  // namespace nuvik::host
