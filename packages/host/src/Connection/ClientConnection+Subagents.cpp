#include <algorithm>

#include "Connection/ClientConnection.hpp"
#include "Registry/SessionRegistry.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr int subagentEntries = 200;
// A little below the frame limit, as the client's reader expects.
constexpr std::size_t subagentFrameBytes = 261'120;

}  // namespace

ServerFrame ClientConnection::subagentFrame(std::string sessionId, std::string subagentId,
                                            std::vector<TranscriptEntry> entries) {
    if (entries.size() > static_cast<std::size_t>(subagentEntries))
        entries.erase(entries.begin(), entries.end() - subagentEntries);
    for (auto& entry : entries) entry.text = WireLimits::truncate(entry.text, WireLimits::maxTextCharacters);
    SubagentTranscript transcript{std::move(sessionId), std::move(subagentId), std::move(entries)};
    for (;;) {
        ServerFrame frame(serverframe::subagentTranscript{transcript});
        auto text = Outbox::encode(frame);
        if (text && text->size() <= subagentFrameBytes) return frame;
        const std::size_t dropping = std::max<std::size_t>(transcript.entries.size() / 8, 1);
        transcript.entries.erase(transcript.entries.begin(),
                                 transcript.entries.begin() + static_cast<std::ptrdiff_t>(dropping));
        if (transcript.entries.empty()) return ServerFrame(serverframe::subagentTranscript{transcript});
    }
}

asio::awaitable<void> ClientConnection::readSubagent(std::string requestId, std::string sessionId,
                                                     std::string subagentId) {
    const std::string echoedId = text::prefixGraphemes(requestId, echoedRequestCharacters);
    const std::string lookup =
        text::prefixGraphemes(subagentId, static_cast<std::size_t>(WireLimits::maxSubagentIDCharacters));
    auto reading = services_->registry->subagentTranscript(sessionId, lookup, subagentEntries);
    auto entries = co_await std::move(reading);
    if (!entries) {
        outbox_->yield(serverframe::writeResult{echoedId, wireError(entries.error())});
        co_return;
    }
    outbox_->yield(subagentFrame(std::move(sessionId), std::move(subagentId), std::move(*entries)));
    outbox_->yield(serverframe::writeResult{echoedId, std::nullopt});
}

}  // namespace nuvik::host
