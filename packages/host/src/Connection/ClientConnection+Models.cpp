// Switching a running agent's model or effort: the session is re-read and
// checked right before its own command is typed, and the agent must confirm
// the change on screen or in its reports within a few seconds.
#include "Audit/AuditLog.hpp"
#include "Config/HostConfig.hpp"
#include "Connection/ClientConnection.hpp"
#include "Models/ModelCommand.hpp"
#include "Models/ModelScreen.hpp"
#include "Registry/SessionRegistry.hpp"
#include "nuvik/permission/SessionSummary+Permission.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

template <class T> SourceResult<T> refusal(WireError error) { return std::unexpected(SourceFailure(std::move(error))); }

WireError refused(std::string message) { return WireError(WireErrorCode::refused, std::move(message)); }

}  // namespace

asio::awaitable<void> ClientConnection::setModel(std::string requestId, std::string sessionId, ModelChange change) {
    // Set once the registry took the switch: only then is there a busy mark to clear.
    auto admitted = std::make_shared<bool>(false);
    WriteAction perform = [this, sessionId, change, admitted]() -> asio::awaitable<SourceResult<void>> {
        auto beginning = services_->registry->beginModelSwitch(sessionId);
        auto begun = co_await std::move(beginning);
        if (!begun) co_return refusal<void>(begun.error());
        *admitted = true;
        auto switching = performModelSwitch(sessionId, change);
        auto switched = co_await std::move(switching);
        co_return switched;
    };
    const auto bytes = static_cast<std::int64_t>(change.value.size());
    const std::string detail = change.field == ModelChangeField::effort ? "effort" : "model";
    std::exception_ptr thrown;
    try {
        auto writing = write(std::move(requestId), sessionId, AuditKind::setModel, bytes, detail, std::move(perform));
        co_await std::move(writing);
    } catch (...) {
        thrown = std::current_exception();
    }
    if (*admitted) {
        auto ending = services_->registry->endModelSwitch(sessionId);
        co_await std::move(ending);
    }
    if (thrown) std::rethrow_exception(thrown);
}

asio::awaitable<SourceResult<void>> ClientConnection::performModelSwitch(std::string sessionId, ModelChange change) {
    const auto& registry = services_->registry;
    auto reading = registry->modelSession(sessionId);
    auto session = co_await std::move(reading);
    if (!session) co_return std::unexpected(session.error());
    const std::string expectedAgent = session->agent;
    const auto command = ModelCommand::text(expectedAgent, change);
    if (!command) co_return refusal<void>(command.error());
    if (session->pendingPermission || isPermissionPending(*session))
        co_return refusal<void>(refused("Resolve the pending request before switching model or effort."));

    const bool interrupting = std::holds_alternative<SessionStateWorking>(session->state) && change.interrupt &&
                              expectedAgent == "codex";
    if (interrupting) {
        auto pressing = registry->send(TerminalKey::escape, sessionId);
        auto pressed = co_await std::move(pressing);
        const std::string result = pressed ? "ok" : std::string(rawValue(wireError(pressed.error()).code));
        auto recording = services_->audit->recordOutcome(AuditEntry{
            services_->currentDate(), deviceId_, text::prefixGraphemes(sessionId, auditedSessionCharacters),
            AuditKind::interrupt, 0, result, std::nullopt});
        co_await std::move(recording);
        if (!pressed) co_return std::unexpected(pressed.error());
        const auto limit = std::chrono::duration_cast<DurationClock::Duration>(services_->config->interruptWait);
        auto waiting = waitUntilStopped(sessionId, limit);
        co_await std::move(waiting);
        auto rereading = registry->modelSession(sessionId);
        session = co_await std::move(rereading);
        if (!session) co_return std::unexpected(session.error());
    }
    if (auto ready = ModelCommand::requireReady(*session, expectedAgent); !ready) co_return refusal<void>(ready.error());

    // What the screen already confirms proves nothing about this switch.
    const bool readsScreen = session->capabilities.contains(SessionCapabilities::readScreen);
    std::vector<SessionModel> baseline;
    if (readsScreen) {
        auto looking = registry->screen(sessionId);
        auto snapshot = co_await std::move(looking);
        if (!snapshot) co_return std::unexpected(snapshot.error());
        if (*snapshot) baseline = ModelScreen::confirmations((*snapshot)->vt, expectedAgent);
    }

    // The last check before typing.
    auto checking = registry->modelSession(sessionId);
    session = co_await std::move(checking);
    if (!session) co_return std::unexpected(session.error());
    if (auto ready = ModelCommand::requireReady(*session, expectedAgent); !ready) co_return refusal<void>(ready.error());
    auto pairing = requirePairedDevice();
    auto paired = co_await std::move(pairing);
    if (!paired) co_return refusal<void>(paired.error());

    // Marked before typing, so a confirmation that shows at once counts.
    auto marking = registry->markModelSent(sessionId, change, baseline);
    co_await std::move(marking);
    auto typing = registry->send(*command, sessionId, false);
    auto typed = co_await std::move(typing);
    if (!typed) co_return std::unexpected(typed.error());

    const auto& clock = services_->clock;
    const auto deadline = clock->now() + std::chrono::duration_cast<DurationClock::Duration>(modelConfirmationWait);
    while (true) {
        auto routing = registry->route(sessionId, SessionCapabilities{});
        auto route = co_await std::move(routing);
        if (route) {
            auto refreshing = registry->refresh(route->source->id());
            co_await std::move(refreshing);
        }
        if (readsScreen) {
            auto peeking = registry->session(sessionId);
            auto row = co_await std::move(peeking);
            if (row && row->model && row->model->pendingChange) {
                auto looking = registry->screen(sessionId);
                auto snapshot = co_await std::move(looking);
                if (!snapshot) co_return std::unexpected(snapshot.error());
            }
        }
        auto rereading = registry->session(sessionId);
        auto row = co_await std::move(rereading);
        if (row && row->model && !row->model->pendingChange) {
            if (change.matches(*row->model)) co_return SourceResult<void>{};
            co_return refusal<void>(refused("The agent reported a different setting. Check the terminal."));
        }
        auto sleeping = clock->sleepUntil(clock->now() +
                                          std::chrono::duration_cast<DurationClock::Duration>(modelPollInterval));
        co_await std::move(sleeping);
        if (clock->now() >= deadline) break;
    }
    co_return refusal<void>(WireError(WireErrorCode::needsConfirmation,
                                      "Command sent; waiting for the agent to confirm. Check the terminal or send "
                                      "your next message. Further switches are blocked until a new setting is "
                                      "observed."));
}

asio::awaitable<void> ClientConnection::waitUntilStopped(std::string sessionId, DurationClock::Duration limit) {
    const auto& clock = services_->clock;
    const auto& registry = services_->registry;
    const auto deadline = clock->now() + limit;
    for (int check = 1;; ++check) {
        auto reading = registry->session(sessionId);
        auto row = co_await std::move(reading);
        if (!row || !std::holds_alternative<SessionStateWorking>(row->state)) co_return;
        const auto now = clock->now();
        if (now >= deadline) co_return;
        // Every fifth check makes the source look again.
        if (check % 5 == 0) {
            auto routing = registry->route(sessionId, SessionCapabilities{});
            auto route = co_await std::move(routing);
            if (route) {
                auto refreshing = registry->refresh(route->source->id());
                co_await std::move(refreshing);
            }
        }
        const auto step = std::min<DurationClock::Duration>(
            deadline - now, std::chrono::duration_cast<DurationClock::Duration>(modelPollInterval));
        auto sleeping = clock->sleepUntil(now + step);
        co_await std::move(sleeping);
    }
}

}  // namespace nuvik::host
