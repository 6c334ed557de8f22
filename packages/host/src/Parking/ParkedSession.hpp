#pragma once
// One parked session as "parking.json" keeps it, under the session's id.
#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/session/SessionParking.hpp"

namespace nuvik::host {

struct ParkedSession {
    SessionParking parking;
    // The session had failed when it was parked and has stayed failed since;
    // only a failure that comes after parking ends it.
    bool parkedWhileFailed = false;

    bool operator==(const ParkedSession&) const = default;
};
BOOST_DESCRIBE_STRUCT(ParkedSession, (), (parking, parkedWhileFailed))
NUVIK_WIRE_CODABLE(ParkedSession);

}  // namespace nuvik::host
