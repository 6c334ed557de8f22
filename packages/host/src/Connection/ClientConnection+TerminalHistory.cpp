// One page of a session's terminal scroll-back per request, newest first.
#include "Connection/ClientConnection.hpp"
#include "Registry/SessionRegistry.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::size_t maxHistoryRequestBytes = 128;

SourceFailure tooLargePage() { return SourceError::commandFailed("Terminal history is too large"); }

}  // namespace

asio::awaitable<void> ClientConnection::readTerminalHistory(std::string requestId, std::string sessionId,
                                                            std::optional<TerminalHistoryCursor> before) {
    if (requestId.size() > maxHistoryRequestBytes) {
        outbox_->yield(serverframe::error{WireError(WireErrorCode::tooLarge, "The history request ID is too long.")});
        co_return;
    }
    // Charged before anything can fail, so failed reads count too.
    if (!historyLimiter_.allow("history", services_->clock->now())) {
        outbox_->yield(serverframe::writeResult{
            requestId, WireError(WireErrorCode::rateLimited, "Please wait before reading terminal history again.")});
        co_return;
    }

    auto reading = historyPage(sessionId, before);
    auto page = co_await std::move(reading);
    std::optional<SourceFailure> failure;
    if (!page) {
        failure = std::move(page.error());
    } else if (!*page || (*page)->isBounded()) {
        const ServerFrame frame = serverframe::terminalHistory{requestId, sessionId, std::move(*page)};
        auto text = encode(frame);
        if (text && text->size() <= maxMessageBytes) {
            outbox_->yield(frame);
            outbox_->yield(serverframe::writeResult{requestId, std::nullopt});
            co_return;
        }
        failure = tooLargePage();
    } else {
        failure = tooLargePage();
    }
    outbox_->yield(serverframe::writeResult{requestId, wireError(*failure)});
}

asio::awaitable<SourceResult<std::optional<TerminalHistory>>> ClientConnection::historyPage(
    std::string sessionId, std::optional<TerminalHistoryCursor> before) {
    auto routing = services_->registry->route(sessionId, SessionCapabilities::readTerminalHistory);
    auto route = co_await std::move(routing);
    if (!route) co_return std::unexpected(SourceFailure(std::move(route.error())));
    if (before && !before->isValid()) co_return std::unexpected(SourceFailure(SourceError::stalePrompt()));
    auto source = route->source;
    try {
        auto reading = source->terminalHistory(route->rawID, std::move(before));
        co_return co_await std::move(reading);
    } catch (...) {
        co_return std::unexpected(SourceFailure(WireError(wireError(std::current_exception()))));
    }
}

}  // namespace nuvik::host
