#include <algorithm>

#include "Codex/CodexConversationSource.hpp"
#include "Connection/ClientConnection.hpp"
#include "Registry/SessionRegistry.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::size_t maxRequestIdBytes = 128;
constexpr std::size_t maxSessionIdBytes = 256;
constexpr int conversationEntries = 200;
constexpr std::string_view conversationSourceID = "zmx";

WireError deviceRevoked() { return WireError(WireErrorCode::unauthorized, "Device revoked"); }

}  // namespace

ServerFrame ClientConnection::codexConversationFrame(std::string requestId, CodexConversationPage page) {
    for (auto& entry : page.entries) entry.text = WireLimits::truncate(entry.text, WireLimits::maxTextCharacters);
    for (;;) {
        ServerFrame frame(serverframe::codexConversation{requestId, page});
        if (page.entries.empty()) return frame;
        const auto text = Outbox::encode(frame);
        if (text && text->size() <= static_cast<std::size_t>(WireLimits::maxFrameBytes)) return frame;
        // The newest entries are the last to go.
        const std::size_t count = page.entries.size();
        const std::size_t dropping = count <= 8 ? 1 : count / 8;
        page.entries.erase(page.entries.begin(), page.entries.begin() + static_cast<std::ptrdiff_t>(dropping));
    }
}

asio::awaitable<void> ClientConnection::readCodexConversation(std::string requestId, CodexConversationRead read) {
    const std::string echoedId = text::prefixGraphemes(requestId, echoedRequestCharacters);
    const auto refuse = [&](WireError error) { outbox_->yield(serverframe::writeResult{echoedId, std::move(error)}); };

    if (requestId.size() > maxRequestIdBytes || read.sessionId.size() > maxSessionIdBytes) {
        refuse(wireError(SourceFailure(SourceError::notSupported())));
        co_return;
    }
    auto checking = devicePaired();
    const bool paired = co_await std::move(checking);
    if (!paired) {
        refuse(deviceRevoked());
        co_return;
    }
    if (!conversationLimiter_.allow("conversation", services_->clock->now())) {
        refuse(WireError(WireErrorCode::rateLimited, "Please wait before refreshing the conversation."));
        co_return;
    }

    auto routing = services_->registry->route(read.sessionId, SessionCapabilities{});
    auto route = co_await std::move(routing);
    if (!route) {
        refuse(wireError(SourceFailure(route.error())));
        co_return;
    }
    auto* source = route->source && route->source->id() == conversationSourceID
                       ? dynamic_cast<CodexConversationSource*>(route->source.get())
                       : nullptr;
    if (!source) {
        refuse(wireError(SourceFailure(SourceError::notSupported())));
        co_return;
    }
    // The route keeps the source alive while it reads.
    const auto keeping = route->source;
    auto reading = source->readConversation(route->rawID, read, conversationEntries);
    auto page = co_await std::move(reading);
    if (!page) {
        refuse(wireError(page.error()));
        co_return;
    }
    auto frame = codexConversationFrame(requestId, std::move(*page));

    auto checkingAgain = devicePaired();
    const bool stillPaired = co_await std::move(checkingAgain);
    if (!stillPaired) {
        refuse(deviceRevoked());
        co_return;
    }
    // The page belongs to the scope the client saw; a changed one makes it stale.
    auto looking = services_->registry->session(read.sessionId);
    const auto row = co_await std::move(looking);
    if (!row || row->codexConversationScope != read.scope) {
        refuse(wireError(SourceFailure(SourceError::stalePrompt())));
        co_return;
    }
    outbox_->yield(std::move(frame));
    outbox_->yield(serverframe::writeResult{echoedId, std::nullopt});
}

}  // namespace nuvik::host
