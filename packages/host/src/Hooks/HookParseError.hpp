#pragma once
// Why an agent's hook body was refused. No text: every route answers each
// the same way, so the agent is never blocked by a body the host cannot read.

namespace nuvik::host {

enum class HookParseError {
    tooLarge,    // over 2 MiB
    malformed,   // not JSON, a required key missing, a key of the wrong type
    wrongEvent,  // a permission body naming another event
};

}  // namespace nuvik::host
