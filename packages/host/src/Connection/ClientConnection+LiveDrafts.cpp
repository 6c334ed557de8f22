// Live drafts: each edit types only the difference from what the host typed
// before; a submission completes the prompt and presses Enter, or erases
// what was typed and sends the whole text the ordinary way.
#include "Audit/AuditLog.hpp"
#include "Config/HostConfig.hpp"
#include "Connection/ClientConnection.hpp"
#include "Drafts/DeliveredInput.hpp"
#include "Drafts/LiveDraftInput.hpp"
#include "Drafts/LiveDraftRefusal.hpp"
#include "Drafts/LiveDraftStore.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Sources/LiveDraftSource.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

SourceResult<void> refusal(WireError error) { return std::unexpected(SourceFailure(std::move(error))); }

// Nothing reached the terminal when the error says so.
bool sentNothing(const SourceFailure& failure) { return clientError(failure).noSessionInput == true; }

}  // namespace

asio::awaitable<void> ClientConnection::forgetUnpairedOwner(std::string sessionKey) {
    auto entry = services_->liveDrafts->entry(sessionKey);
    if (!entry || entry->device == deviceId_) co_return;
    auto asking = isPaired(services_->devices, entry->device);
    const bool paired = co_await std::move(asking);
    if (!paired) services_->liveDrafts->forget(entry->device);
}

asio::awaitable<void> ClientConnection::liveDraftEdit(std::string requestId, std::string sessionId, LiveDraft draft) {
    const std::string requestKey = echoed(requestId);
    const std::string sessionKey = text::prefixGraphemes(sessionId, auditedSessionCharacters);
    const auto& store = services_->liveDrafts;
    const auto& registry = services_->registry;
    const auto line = [&](std::int64_t bytes, std::optional<std::string> detail, std::string result) {
        return AuditEntry{services_->currentDate(), deviceId_, sessionKey, AuditKind::liveDraft,
                          bytes,                    std::move(result), std::move(detail)};
    };

    // Nothing planned yet: no reservation to release.
    std::optional<WireError> refused;
    auto pairing = requirePairedDevice();
    auto paired = co_await std::move(pairing);
    if (!paired) refused = paired.error();
    else if (auto composed = checkComposer(draft.text); !composed) refused = composed.error();
    std::optional<LiveDraftStore::Plan> plan;
    if (!refused) {
        auto forgetting = forgetUnpairedOwner(sessionKey);
        co_await std::move(forgetting);
        auto begun = store->begin(draft, deviceId_, sessionKey, services_->clock->now());
        if (begun) plan = std::move(*begun);
        else refused = begun.error();
    }
    if (refused) {
        auto recording = services_->audit->recordOutcome(line(0, std::nullopt, std::string(rawValue(refused->code))));
        co_await std::move(recording);
        outbox_->yield(serverframe::writeResult{requestKey, std::move(refused)});
        co_return;
    }

    if (plan->edit.isEmpty()) {
        store->finish(sessionKey, draft, LiveDraftStore::Outcome::applied, services_->clock->now());
        outbox_->yield(serverframe::writeResult{requestKey, std::nullopt});
        co_return;
    }

    const std::int64_t bytes = static_cast<std::int64_t>(plan->edit.insert.size());
    const std::string detail = "backspaces " + std::to_string(plan->edit.deleteCount);
    std::optional<WireError> failure;
    auto outcome = LiveDraftStore::Outcome::notApplied;
    try {
        do {
            auto targeting = registry->liveDraftTarget(sessionKey, draft.instance);
            auto target = co_await std::move(targeting);
            if (!target) {
                failure = wireError(target.error());
                break;
            }
            auto repairing = requirePairedDevice();
            auto stillPaired = co_await std::move(repairing);
            if (!stillPaired) {
                failure = stillPaired.error();
                break;
            }
            auto intending = services_->audit->recordIntent(line(bytes, detail, std::string(AuditEntry::requested)));
            auto intent = co_await std::move(intending);
            if (!intent) {
                failure = intent.error();
                break;
            }
            auto typing = target->typist->typeLiveDraft(plan->edit, false, target->rawID, draft.instance);
            auto typed = co_await std::move(typing);
            if (!typed) {
                failure = wireError(typed.error());
                if (failure->noSessionInput != true) outcome = LiveDraftStore::Outcome::lost;
            }
        } while (false);
    } catch (...) {
        // Cancelled or failed while typing: the prompt may hold part of it.
        failure = wireError(std::current_exception());
        outcome = LiveDraftStore::Outcome::lost;
    }
    if (!failure) outcome = LiveDraftStore::Outcome::applied;
    store->finish(sessionKey, draft, outcome, services_->clock->now());
    auto recording = services_->audit->recordOutcome(
        line(bytes, detail, failure ? std::string(rawValue(failure->code)) : std::string("ok")));
    co_await std::move(recording);
    outbox_->yield(serverframe::writeResult{requestKey, std::move(failure)});
}

asio::awaitable<SourceResult<void>> ClientConnection::submitLiveDraft(std::string sessionId, LiveDraft draft,
                                                                      bool typed, bool interrupt) {
    if (auto composed = checkComposer(draft.text); !composed) co_return refusal(composed.error());
    // A submission can type the whole text through the ordinary send, which
    // reaches keeper sessions too: the same grant as every keeper keyboard.
    auto granting = checkKeyboardGrant(sessionId);
    auto granted = co_await std::move(granting);
    if (!granted) co_return refusal(granted.error());
    auto delivering =
        deliverLiveDraft(std::move(draft), text::prefixGraphemes(sessionId, auditedSessionCharacters), typed, interrupt);
    co_return co_await std::move(delivering);
}

asio::awaitable<SourceResult<void>> ClientConnection::deliverLiveDraft(LiveDraft draft, std::string sessionKey,
                                                                       bool typed, bool interrupt) {
    const auto store = services_->liveDrafts;
    const auto registry = services_->registry;
    auto begun = store->beginSubmit(draft, deviceId_, sessionKey, services_->clock->now());
    if (!begun) co_return refusal(begun.error());
    const std::optional<std::string> typedText = std::move(*begun);

    // What the prompt holds when this ends, told to the store on every path.
    auto remaining = std::make_shared<std::optional<std::string>>(typedText);
    SourceResult<void> result;
    try {
        bool completing = false;
        if (typedText && !typedText->empty()) {
            auto reading = registry->session(sessionKey);
            auto row = co_await std::move(reading);
            completing = row && row->terminalInstance == draft.instance;
        }
        if (completing) {
            auto self = shared_from_this();
            WriteAction completion = [self, registry, draft, sessionKey, prior = *typedText,
                                      remaining]() -> asio::awaitable<SourceResult<void>> {
                auto targeting = registry->liveDraftTarget(sessionKey, draft.instance);
                auto target = co_await std::move(targeting);
                if (!target) co_return std::unexpected(std::move(target.error()));
                auto pairing = self->requirePairedDevice();
                auto paired = co_await std::move(pairing);
                if (!paired) co_return refusal(paired.error());

                const LiveDraftEdit edit = LiveDraftText::edit(prior, draft.text, LiveDraftStore::maxInsert);
                const bool completes = LiveDraftText::isFullyMirrored(draft.text) &&
                                       LiveDraftText::applying(edit, prior) == draft.text;
                const LiveDraftEdit typing =
                    completes ? edit : LiveDraftEdit{LiveDraftInput::scalarCount(prior), std::string()};
                auto pressing = target->typist->typeLiveDraft(typing, completes, target->rawID, draft.instance);
                auto pressed = co_await std::move(pressing);
                if (!pressed) {
                    if (!sentNothing(pressed.error())) *remaining = std::nullopt;
                    co_return pressed;
                }
                if (completes) {
                    *remaining = std::nullopt;
                } else {
                    *remaining = std::string();
                    auto repairing = self->requirePairedDevice();
                    auto stillPaired = co_await std::move(repairing);
                    if (!stillPaired)
                        co_return refusal(
                            followedByFailure(DeliveredInput::draftKeysSent, SourceFailure(stillPaired.error())));
                    auto sending = registry->send(draft.text, sessionKey, false);
                    auto sent = co_await std::move(sending);
                    if (!sent) co_return refusal(followedByFailure(DeliveredInput::draftKeysSent, sent.error()));
                    *remaining = std::nullopt;
                }
                auto refreshing = registry->refresh(target->source->id());
                co_await std::move(refreshing);
                co_return SourceResult<void>{};
            };
            auto running = afterInterruptIfWorking(interrupt, sessionKey, std::nullopt, std::move(completion));
            result = co_await std::move(running);
        } else if (!typedText && typed) {
            *remaining = std::nullopt;
            result = refusal(LiveDraftRefusal::lostTrack());
        } else {
            *remaining = std::nullopt;
            if (interrupt) {
                auto self = shared_from_this();
                WriteAction sending = [self, text = draft.text, sessionKey]() {
                    return self->interruptThenSend(text, sessionKey, std::nullopt);
                };
                auto running = afterInterruptIfWorking(true, sessionKey, std::nullopt, std::move(sending));
                result = co_await std::move(running);
            } else {
                auto sending = registry->send(draft.text, sessionKey, true);
                result = co_await std::move(sending);
            }
        }
    } catch (...) {
        store->endSubmit(sessionKey, draft, *remaining, services_->clock->now());
        throw;
    }
    store->endSubmit(sessionKey, draft, result ? std::nullopt : *remaining, services_->clock->now());
    co_return result;
}

}  // namespace nuvik::host
