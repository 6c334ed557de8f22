#pragma once
// The content of the pairing-code file, in creation order.
#include <vector>

#include <boost/describe.hpp>

#include "Devices/CodeRecord.hpp"
#include "nuvik/WireCoding.hpp"

namespace nuvik::host {

struct CodesFile {
    std::vector<CodeRecord> codes;
    bool operator==(const CodesFile&) const = default;
};
BOOST_DESCRIBE_STRUCT(CodesFile, (), (codes))
NUVIK_WIRE_CODABLE(CodesFile);

}  // namespace nuvik::host
