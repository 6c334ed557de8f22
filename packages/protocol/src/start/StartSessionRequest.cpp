#include "nuvik/start/StartSessionRequest.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(StartPlace)
NUVIK_WIRE_RECORD(StartSessionRequest)
NUVIK_WIRE_RECORD(ResumeSessionRequest)
NUVIK_WIRE_RECORD(RezozeResumeOffer)

}  // namespace nuvik
