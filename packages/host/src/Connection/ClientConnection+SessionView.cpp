// Typing into a session from its session view: the write frames' perform
// steps, the interrupt-then-send procedure and queued messages.
#include <variant>

#include "Audit/AuditLog.hpp"
#include "Config/HostConfig.hpp"
#include "Connection/ClientConnection.hpp"
#include "Drafts/DeliveredInput.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Sources/ReviewedQueueSource.hpp"
#include "TerminalInput/TerminalInputCheck.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

std::int64_t utf8Bytes(const std::string& text) { return static_cast<std::int64_t>(text.size()); }

SourceResult<void> refusal(WireError error) { return std::unexpected(SourceFailure(std::move(error))); }

}  // namespace

bool ClientConnection::isTypingFrame(const ClientFrame& frame) {
    namespace cf = clientframe;
    return std::holds_alternative<cf::sendToPrompt>(frame) || std::holds_alternative<cf::broadcastText>(frame) ||
           std::holds_alternative<cf::interruptAndSend>(frame) || std::holds_alternative<cf::sendQueuedNow>(frame) ||
           std::holds_alternative<cf::deliverReviewedQueue>(frame) || std::holds_alternative<cf::paste>(frame) ||
           std::holds_alternative<cf::liveDraft>(frame) || std::holds_alternative<cf::submitLiveDraft>(frame);
}

asio::awaitable<void> ClientConnection::handleTyping(const ClientFrame& frame) {
    auto self = shared_from_this();
    const auto& registry = services_->registry;
    // Every perform step runs with the terminal input check of its session
    // bound, so the source re-checks the terminal before each chunk it types.
    const auto guarded = [registry](std::string session, WriteAction step) -> WriteAction {
        return [registry, session, step]() -> asio::awaitable<SourceResult<void>> {
            auto check = std::make_shared<TerminalInputCheck>(registry, session);
            auto binding = check->bind();
            auto performing = step();
            co_return co_await std::move(performing);
        };
    };
    std::optional<std::string> requestId, sessionId, detail;
    AuditKind kind = AuditKind::sendText;
    std::int64_t bytes = 0;
    WriteAction perform;

    if (const auto* f = std::get_if<clientframe::paste>(&frame)) {
        requestId = f->requestId, sessionId = f->sessionId, kind = AuditKind::paste, bytes = utf8Bytes(f->text);
        perform = [self, text = f->text, session = f->sessionId,
                   instance = f->terminalInstance]() -> asio::awaitable<SourceResult<void>> {
            if (auto composed = checkComposer(text); !composed) co_return refusal(composed.error());
            auto granting = self->checkKeyboardGrant(session);
            auto granted = co_await std::move(granting);
            if (!granted) co_return refusal(granted.error());
            auto pasting = self->services_->registry->paste(text, session, instance);
            co_return co_await std::move(pasting);
        };
    } else if (const auto* f = std::get_if<clientframe::interruptAndSend>(&frame)) {
        requestId = f->requestId, sessionId = f->sessionId, kind = AuditKind::sendText, bytes = utf8Bytes(f->text);
        perform = [self, text = f->text, session = f->sessionId,
                   instance = f->terminalInstance]() -> asio::awaitable<SourceResult<void>> {
            if (auto composed = checkComposer(text); !composed) co_return refusal(composed.error());
            auto granting = self->checkKeyboardGrant(session);
            auto granted = co_await std::move(granting);
            if (!granted) co_return refusal(granted.error());
            WriteAction sending = [self, text, session, instance]() {
                return self->interruptThenSend(text, session, instance);
            };
            auto interrupting = self->afterInterruptIfWorking(true, session, instance, std::move(sending));
            co_return co_await std::move(interrupting);
        };
    } else if (const auto* f = std::get_if<clientframe::sendQueuedNow>(&frame)) {
        requestId = f->requestId, sessionId = f->sessionId, kind = AuditKind::sendKey, detail = "send now";
        perform = [self, session = f->sessionId, instance = f->terminalInstance]() {
            return self->handleSendQueuedNow(session, instance, std::nullopt);
        };
    } else if (const auto* f = std::get_if<clientframe::deliverReviewedQueue>(&frame)) {
        requestId = f->requestId, sessionId = f->sessionId, kind = AuditKind::sendKey, detail = "send now";
        perform = [self, session = f->sessionId, instance = f->terminalInstance, review = f->review]() {
            return self->handleSendQueuedNow(session, instance, review);
        };
    } else if (const auto* f = std::get_if<clientframe::broadcastText>(&frame)) {
        requestId = f->requestId, sessionId = f->sessionId, kind = AuditKind::sendText, bytes = utf8Bytes(f->text),
        detail = "broadcast";
        perform = [self, session = f->sessionId, revision = f->revision, text = f->text]() {
            return self->broadcastText(session, revision, text);
        };
    } else if (const auto* f = std::get_if<clientframe::sendToPrompt>(&frame)) {
        requestId = f->requestId, sessionId = f->sessionId, kind = AuditKind::sendText, bytes = utf8Bytes(f->text);
        perform = [self, session = f->sessionId, revision = f->revision, text = f->text]() {
            return self->sendToPrompt(session, revision, text);
        };
    } else if (const auto* f = std::get_if<clientframe::submitLiveDraft>(&frame)) {
        requestId = f->requestId, sessionId = f->sessionId, kind = AuditKind::sendText,
        bytes = utf8Bytes(f->draft.text), detail = "live draft";
        perform = [self, session = f->sessionId, draft = f->draft, typed = f->typed, interrupt = f->interrupt]() {
            return self->submitLiveDraft(session, draft, typed, interrupt);
        };
    } else if (const auto* f = std::get_if<clientframe::liveDraft>(&frame)) {
        // Outside the write admission: the live-draft store limits and audits it.
        auto check = std::make_shared<TerminalInputCheck>(registry, f->sessionId);
        auto binding = check->bind();
        auto editing = liveDraftEdit(f->requestId, f->sessionId, f->draft);
        co_await std::move(editing);
        co_return;
    } else {
        answerNotHandledYet(frame);
        co_return;
    }
    auto writing = write(*requestId, *sessionId, kind, bytes, detail, guarded(*sessionId, std::move(perform)));
    co_await std::move(writing);
}

asio::awaitable<SourceResult<void>> ClientConnection::afterInterruptIfWorking(bool interrupt, std::string sessionId,
                                                                              std::optional<UUID> instance,
                                                                              WriteAction perform) {
    const auto& registry = services_->registry;
    bool working = false;
    if (interrupt) {
        auto reading = registry->session(sessionId);
        auto row = co_await std::move(reading);
        working = row && std::holds_alternative<SessionStateWorking>(row->state);
    }
    if (!working) {
        auto performing = perform();
        co_return co_await std::move(performing);
    }

    auto escaping = registry->send(TerminalKey::escape, sessionId, instance);
    auto escaped = co_await std::move(escaping);
    // The interrupt's own outcome line; its intent is the write's.
    AuditEntry line{services_->currentDate(),
                    deviceId_,
                    text::prefixGraphemes(sessionId, auditedSessionCharacters),
                    AuditKind::interrupt,
                    0,
                    escaped ? std::string("ok") : std::string(rawValue(wireError(escaped.error()).code)),
                    std::nullopt};
    auto recording = services_->audit->recordOutcome(std::move(line));
    co_await std::move(recording);
    if (!escaped) co_return escaped;

    std::optional<SourceFailure> failure;
    try {
        const auto limit = std::chrono::duration_cast<DurationClock::Duration>(services_->config->interruptWait);
        auto waiting = waitUntilStopped(sessionId, limit);
        co_await std::move(waiting);
        auto performing = perform();
        auto performed = co_await std::move(performing);
        if (!performed) failure = std::move(performed.error());
    } catch (...) {
        failure = SourceFailure(wireError(std::current_exception()));
    }
    if (failure) co_return refusal(followedByFailure(DeliveredInput::escapeSent, *failure));
    co_return SourceResult<void>{};
}

asio::awaitable<SourceResult<void>> ClientConnection::interruptThenSend(std::string text, std::string sessionId,
                                                                        std::optional<UUID> instance) {
    auto pairing = requirePairedDevice();
    auto paired = co_await std::move(pairing);
    if (!paired) co_return refusal(paired.error());
    auto sending = services_->registry->send(std::move(text), std::move(sessionId), instance);
    co_return co_await std::move(sending);
}

asio::awaitable<SourceResult<void>> ClientConnection::handleSendQueuedNow(std::string sessionId,
                                                                          std::optional<UUID> instance,
                                                                          std::optional<QueueReview> review) {
    // Without the review the user saw, any queue could be delivered.
    if (!review) co_return refusal(ReviewedQueueSource::queueChanged());
    auto granting = checkKeyboardGrant(sessionId);
    auto granted = co_await std::move(granting);
    if (!granted) co_return refusal(granted.error());
    auto delivering = services_->registry->deliver(std::move(*review), std::move(sessionId), instance);
    co_return co_await std::move(delivering);
}

}  // namespace nuvik::host
