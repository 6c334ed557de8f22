#include "Streams/StreamingReplyStore.hpp"

#include <algorithm>
#include <string_view>

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {

namespace {

// Removes every trailing line break: LF, VT, FF, CR (and CR LF), NEL, LS, PS.
std::string withoutTrailingLineBreaks(std::string text) {
    for (;;) {
        const std::string_view view(text);
        if (!view.empty() && (view.back() == '\n' || view.back() == '\v' || view.back() == '\f' || view.back() == '\r')) {
            text.pop_back();
        } else if (view.ends_with("\u0085")) {
            text.resize(text.size() - 2);
        } else if (view.ends_with("\u2028") || view.ends_with("\u2029")) {
            text.resize(text.size() - 3);
        } else {
            return text;
        }
    }
}

}  // namespace

void StreamingReplyStore::add(const MessageDisplayBatch& batch, const std::string& agentSessionID, Date at) {
    auto [it, inserted] = replies_.try_emplace(agentSessionID);
    Reply& reply = it->second;
    if (inserted || reply.messageID != batch.messageID) reply = Reply{batch.messageID, {}, 0, false, false, at};

    // A repeated piece is dropped: appending it again would duplicate text,
    // and moving the expected index back would hide the next gap.
    if (!inserted && batch.index < reply.nextIndex) return;
    if (batch.index != reply.nextIndex) reply.truncated = true;
    reply.text += batch.delta;
    if (text::graphemeCount(reply.text) > maxCharacters) {
        const std::string valid = text::validUTF8(reply.text);
        reply.text = std::string(text::suffixGraphemes(valid, maxCharacters));
        reply.truncated = true;
    }
    reply.nextIndex = batch.index + 1;
    reply.complete = batch.final;
    reply.updatedAt = at;

    if (replies_.size() > maxReplies) {
        auto oldest = std::min_element(replies_.begin(), replies_.end(), [](const auto& a, const auto& b) {
            return a.second.updatedAt < b.second.updatedAt;
        });
        replies_.erase(oldest);
    }
}

std::optional<StreamingReplyStore::Reply> StreamingReplyStore::reply(const std::string& agentSessionID,
                                                                     Date now) const {
    auto it = replies_.find(agentSessionID);
    if (it == replies_.end()) return std::nullopt;
    if (now - it->second.updatedAt > visibleFor) return std::nullopt;
    Reply shown = it->second;
    shown.text = withoutTrailingLineBreaks(std::move(shown.text));
    return shown;
}

}  // namespace nuvik::host
