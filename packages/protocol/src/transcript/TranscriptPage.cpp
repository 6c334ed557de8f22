#include "nuvik/transcript/TranscriptPage.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(TranscriptPage)
NUVIK_WIRE_RECORD(TranscriptUnavailable)

}  // namespace nuvik
