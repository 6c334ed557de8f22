#pragma once
// One outstanding pairing code: only its SHA-256 is kept.
#include <string>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik::host {

struct CodeRecord {
    std::string codeSHA256;
    Date expiresAt{};
    bool operator==(const CodeRecord&) const = default;
};
BOOST_DESCRIBE_STRUCT(CodeRecord, (), (codeSHA256, expiresAt))
NUVIK_WIRE_CODABLE(CodeRecord);

}  // namespace nuvik::host
