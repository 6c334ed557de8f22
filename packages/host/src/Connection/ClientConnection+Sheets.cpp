#include "Connection/ClientConnection.hpp"
#include "Registry/SessionRegistry.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<void> ClientConnection::handleSheetInput(std::string requestId, std::string sessionId, UUID revision,
                                                         TerminalSheetInput input) {
    const auto* pasted = std::get_if<TerminalSheetInputPaste>(&input);
    const AuditKind kind = pasted ? AuditKind::paste : AuditKind::sendKey;
    const auto bytes = pasted ? static_cast<std::int64_t>(pasted->_0.size()) : 0;
    WriteAction perform = [self = shared_from_this(), session = sessionId, revision,
                           input = std::move(input)]() -> asio::awaitable<SourceResult<void>> {
        if (const auto* paste = std::get_if<TerminalSheetInputPaste>(&input))
            if (auto composed = checkComposer(paste->_0); !composed)
                co_return std::unexpected(SourceFailure(composed.error()));
        auto granting = self->checkKeyboardGrant(session);
        auto granted = co_await std::move(granting);
        if (!granted) co_return std::unexpected(SourceFailure(granted.error()));
        auto typing = self->services_->registry->sheetInput(input, session, revision);
        co_return co_await std::move(typing);
    };
    auto writing = write(std::move(requestId), std::move(sessionId), kind, bytes, std::nullopt, std::move(perform));
    co_await std::move(writing);
}

}  // namespace nuvik::host
