#pragma once
// What already reached a terminal when a later step of the same write
// failed: the client must not be told that nothing happened.
#include "Sources/SessionSource.hpp"

namespace nuvik::host {

enum class DeliveredInput { escapeSent, draftKeysSent };

// A refusal that names what was sent, then the inner error's sentence when
// that error says input was sent, else a plea to check the session.
WireError followedByFailure(DeliveredInput delivered, const SourceFailure& error);

}  // namespace nuvik::host
