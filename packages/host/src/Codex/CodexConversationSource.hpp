#pragma once
// A source whose sessions can run Codex with a conversation behind them that
// a client may read: the list of the folder's Codex threads, then one thread.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Sources/SessionSource.hpp"
#include "nuvik/codex/CodexConversation.hpp"

namespace nuvik::host {

class CodexConversationSource {
public:
    virtual ~CodexConversationSource() = default;
    // At most `limit` entries, by the source's own id of the session.
    virtual boost::asio::awaitable<SourceResult<CodexConversationPage>> readConversation(std::string rawID,
                                                                                        CodexConversationRead read,
                                                                                        int limit) = 0;
};

}  // namespace nuvik::host
