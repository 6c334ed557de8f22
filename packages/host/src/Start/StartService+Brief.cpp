#include "Registry/SessionRegistry.hpp"
#include "Start/StartService.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

bool readyForBrief(const SessionSummary& row) {
    if (!row.capabilities.contains(SessionCapabilities::sendText) || row.pendingPermission) return false;
    if (row.state == SessionState::idle()) return true;
    return row.state.needsYouReason() == NeedsYouReason::input;
}

}  // namespace

asio::awaitable<std::optional<SessionSummary>> StartService::startedSession(const std::string& sessionId) {
    if (sessionId.starts_with("zmx:")) {
        auto listing = options_.registry->sessions();
        const auto rows = co_await std::move(listing);
        const std::string prefix = sessionId + "~";
        for (const auto& row : rows)
            if (row.id.starts_with(prefix)) co_return row;
        co_return std::nullopt;
    }
    auto looking = options_.registry->session(sessionId);
    auto row = co_await std::move(looking);
    co_return row;
}

asio::awaitable<SourceResult<void>> StartService::deliverBrief(std::string brief, std::string sessionId,
                                                               std::string sourceId) {
    if (brief.empty()) co_return SourceResult<void>{};
    const auto& clock = options_.clock;
    const auto deadline = clock->now() + options_.briefWait.timeout;
    while (true) {
        auto looking = startedSession(sessionId);
        const auto row = co_await std::move(looking);
        if (row && readyForBrief(*row)) {
            auto sending = options_.registry->send(brief, row->id, false);
            auto sent = co_await std::move(sending);
            co_return sent;
        }
        if (clock->now() >= deadline) break;
        auto sleeping = clock->sleepUntil(clock->now() + options_.briefWait.interval);
        co_await std::move(sleeping);
        auto refreshing = options_.registry->refresh(sourceId);
        co_await std::move(refreshing);
    }
    co_return std::unexpected(SourceFailure(WireError(
        WireErrorCode::adapterFailed,
        "The session started, but it was not ready for the brief, so the brief was not sent. Open the new session "
        "to send it.",
        true)));
}

}  // namespace nuvik::host
