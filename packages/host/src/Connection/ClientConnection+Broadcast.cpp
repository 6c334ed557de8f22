// Broadcast and send-to-prompt: text typed only while the session's
// broadcast offer is still the one the client saw.
#include "Connection/ClientConnection.hpp"
#include "Registry/SessionRegistry.hpp"
#include "nuvik/broadcast/BroadcastMessage.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<SourceResult<void>> ClientConnection::broadcastText(std::string sessionId, UUID revision,
                                                                    std::string text) {
    if (!BroadcastMessage::isValid(text)) {
        auto warning = BroadcastMessage::contentWarning(text);
        co_return std::unexpected(SourceFailure(
            WireError(WireErrorCode::refused, warning ? *warning : std::string("Invalid broadcast message."), true)));
    }
    auto granting = checkKeyboardGrant(sessionId);
    auto granted = co_await std::move(granting);
    if (!granted) co_return std::unexpected(SourceFailure(granted.error()));
    auto delivering = services_->registry->broadcast(std::move(text), std::move(sessionId), revision);
    co_return co_await std::move(delivering);
}

asio::awaitable<SourceResult<void>> ClientConnection::sendToPrompt(std::string sessionId, UUID revision,
                                                                   std::string text) {
    if (!BroadcastMessage::isValid(text))
        co_return std::unexpected(
            SourceFailure(WireError(WireErrorCode::refused, "Review this message in the foreground.", true)));
    auto delivering = services_->registry->broadcast(std::move(text), std::move(sessionId), revision);
    auto delivered = co_await std::move(delivering);
    if (!delivered) {
        const auto* wire = std::get_if<WireError>(&delivered.error());
        if (wire && *wire == SessionRegistry::recipientChanged())
            co_return std::unexpected(
                SourceFailure(WireError(WireErrorCode::stalePrompt, "Needs attention: the prompt changed.", true)));
    }
    co_return delivered;
}

}  // namespace nuvik::host
