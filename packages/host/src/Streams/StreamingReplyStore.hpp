#pragma once
// The assistant messages that agents' hooks post while they are written,
// assembled per agent session so clients can show a reply as it grows.
// A plain value: its owner (the registry) serialises access.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host {

// One streamed piece of an assistant message, as a "MessageDisplay" hook event carries it.
struct MessageDisplayBatch {
    std::string messageID;
    std::int64_t index = 0;  // the piece's position in its message, from 0
    bool final = false;      // the message's last piece
    std::string delta;
    bool operator==(const MessageDisplayBatch&) const = default;
};

class StreamingReplyStore {
public:
    static constexpr std::size_t maxReplies = 64;
    static constexpr std::size_t maxCharacters = 8192;
    // A reply not updated for longer is no longer shown, but kept.
    static constexpr std::chrono::seconds visibleFor{600};

    struct Reply {
        std::string messageID;
        std::string text;  // the last maxCharacters characters at most
        std::int64_t nextIndex = 0;
        bool complete = false;
        // Text is missing: a piece was skipped, or the start was cut.
        bool truncated = false;
        Date updatedAt{};
        bool operator==(const Reply&) const = default;
    };

    void add(const MessageDisplayBatch& batch, const std::string& agentSessionID, Date at);
    // The reply as shown: none when unknown or stale, trailing line breaks removed.
    std::optional<Reply> reply(const std::string& agentSessionID, Date now) const;
    void clear(const std::string& agentSessionID) { replies_.erase(agentSessionID); }

    const std::map<std::string, Reply>& replies() const { return replies_; }

private:
    std::map<std::string, Reply> replies_;
};

}  // namespace nuvik::host
