#pragma once
// A source that types live-draft edits into its sessions' prompts. The
// registry finds it beside SessionSource on the same object.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Sources/SessionSource.hpp"
#include "nuvik/drafts/LiveDraft.hpp"

namespace nuvik::host {

class LiveDraftSource {
public:
    virtual ~LiveDraftSource() = default;
    // Types the edit's keystrokes (LiveDraftInput::bytes) into the session's
    // prompt, then Enter when `enter`, through the bound terminal input
    // checks. Refuses a session whose terminal is no longer `instance`
    // (stale) or that takes no live drafts (unsupported); a failure after
    // some keys were sent says so (DeliveredInput::draftKeysSent).
    virtual boost::asio::awaitable<SourceResult<void>> typeLiveDraft(LiveDraftEdit edit, bool enter,
                                                                     std::string sessionID, UUID instance) = 0;
};

}  // namespace nuvik::host
