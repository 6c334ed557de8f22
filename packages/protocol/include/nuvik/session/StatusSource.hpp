#pragma once
// Where a session row's state came from.
#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

// hook: an agent hook reported it; programStatus: the status sequence that a
// terminal program writes; stateFile: a file the agent or its application
// writes; heuristic: read off the screen or the transcript.
enum class StatusSource { hook, programStatus, stateFile, heuristic };
BOOST_DESCRIBE_ENUM(StatusSource, hook, programStatus, stateFile, heuristic)
NUVIK_WIRE_RAW_ENUM_CODABLE(StatusSource);

}  // namespace nuvik
