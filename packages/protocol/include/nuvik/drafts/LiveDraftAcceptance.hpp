#pragma once
// Whether a session row can take live typing now.

namespace nuvik {

struct SessionSummary;

// The row offers live drafts, has a terminal instance, has no approval
// pending, and its agent is working, waiting for input or stopped.
bool acceptsLiveDraft(const SessionSummary& row);

}  // namespace nuvik
