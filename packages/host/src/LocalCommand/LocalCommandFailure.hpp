#pragma once
// A refusal of a local command route, in one sentence a person reads; the
// body of the host's 422 replies and the error its command-line client raises.
#include <string>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik::host::LocalCommand {

struct Failure {
    std::string message;
    bool operator==(const Failure&) const = default;
};
BOOST_DESCRIBE_STRUCT(Failure, (), (message))
NUVIK_WIRE_CODABLE(Failure);

}  // namespace nuvik::host::LocalCommand
