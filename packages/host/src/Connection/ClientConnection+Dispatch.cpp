#include <type_traits>
#include <variant>

#include "Config/HostConfig.hpp"
#include "Connection/ClientConnection.hpp"
#include "Connection/WriteGate.hpp"
#include "Registry/SessionRegistry.hpp"
#include "TerminalInput/TerminalInputCheck.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

enum class FrameRoute {
    repeatedHello,
    ping,
    sendText,
    sendKey,
    sheetInput,
    answerPermission,
    readerRequest,
    changesOrStart,
    sessionView,
    deviceRequest,
    parking,
    sendReceipt,
    transcriptPage,
};

template <class F, class... Cases> constexpr bool isOneOf = (std::is_same_v<F, Cases> || ...);
template <class> constexpr bool unrouted = false;

// The dispatch table: every client frame case has exactly one row, or the
// build fails.
template <class F> constexpr FrameRoute routeOf() {
    using namespace clientframe;
    if constexpr (isOneOf<F, hello>) return FrameRoute::repeatedHello;
    else if constexpr (isOneOf<F, ping>) return FrameRoute::ping;
    else if constexpr (isOneOf<F, sendText>) return FrameRoute::sendText;
    else if constexpr (isOneOf<F, sendKey>) return FrameRoute::sendKey;
    else if constexpr (isOneOf<F, sheetInput>) return FrameRoute::sheetInput;
    else if constexpr (isOneOf<F, answerPermission>) return FrameRoute::answerPermission;
    else if constexpr (isOneOf<F, sizeControl, subscribe, unsubscribe, readCodexConversation, searchAgentSessions,
                                 deleteAgentSearchIndex, readApprovalPage, readTerminalHistory>)
        return FrameRoute::readerRequest;
    else if constexpr (isOneOf<F, readStartOptions, resumeRezoze, startManagedShell, startSession,
                                 startConfiguredSession, cancelResumeClaim, startPermissionSession, resumeSession,
                                 readChanges, readPullRequest, readDiff, commit, commitFiles, push, readBranchDiff>)
        return FrameRoute::changesOrStart;
    else if constexpr (isOneOf<F, sendToPrompt, broadcastText, interruptAndSend, sendQueuedNow, deliverReviewedQueue,
                                 paste, readSubagent, uploadAttachment, readFile, saveRepositoryAttachment, setModel,
                                 liveDraft, submitLiveDraft>)
        return FrameRoute::sessionView;
    else if constexpr (isOneOf<F, registerPushToken, liveActivityToken, registerPushRelay, viewing, requestTestPush,
                                 readRepoLogo, listGroups, createGroup, renameGroup, setGroupTint, deleteGroup,
                                 reorderGroups, reorderGroupsIfCurrent, moveGroupMember, readLocalModels,
                                 readSettings, updateSettings, planHooks, applyHooks, restartHost, revokeDevice>)
        return FrameRoute::deviceRequest;
    else if constexpr (isOneOf<F, parkSession, unparkSession, archiveSession>) return FrameRoute::parking;
    else if constexpr (isOneOf<F, readSendReceipt>) return FrameRoute::sendReceipt;
    else if constexpr (isOneOf<F, readTranscriptPage>) return FrameRoute::transcriptPage;
    else static_assert(unrouted<F>, "a client frame without a row in the dispatch table");
}

FrameRoute routeOf(const ClientFrame& frame) {
    return std::visit([](const auto& f) { return routeOf<std::decay_t<decltype(f)>>(); },
                      static_cast<const ClientFrameVariant&>(frame));
}

std::int64_t utf8Bytes(const std::string& text) { return static_cast<std::int64_t>(text.size()); }

}  // namespace

std::expected<void, WireError> ClientConnection::checkComposer(std::string_view text) {
    if (text::graphemeCount(text) <= composerCharacters) return {};
    return std::unexpected(WireError(WireErrorCode::tooLarge,
                                     "Text is longer than " + std::to_string(composerCharacters) + " characters", true));
}

WireError ClientConnection::noKeyboardGrant() {
    return WireError(WireErrorCode::refused,
                     "This device may not type into keeper sessions. Add it to the host's terminal devices.", true);
}

asio::awaitable<std::expected<void, WireError>> ClientConnection::checkKeyboardGrant(std::string sessionId) {
    auto looking = services_->registry->session(sessionId);
    auto row = co_await std::move(looking);
    // Without a row the registry's own call reports the unknown session.
    if (!row || row->source != "rezoze") co_return std::expected<void, WireError>{};
    if (services_->config->terminalDevices.contains(deviceId_)) co_return std::expected<void, WireError>{};
    co_return std::unexpected(noKeyboardGrant());
}

std::int64_t ClientConnection::byteCount(const PermissionDecision& decision) {
    if (const auto* deny = std::get_if<PermissionDecisionDeny>(&decision)) return deny->message ? utf8Bytes(*deny->message) : 0;
    if (const auto* answer = std::get_if<PermissionDecisionAnswer>(&decision)) return utf8Bytes(answer->_0);
    if (const auto* custom = std::get_if<PermissionDecisionCustomAnswer>(&decision)) return utf8Bytes(custom->_0);
    return 0;
}

asio::awaitable<void> ClientConnection::handle(ClientFrame frame) {
    switch (routeOf(frame)) {
    case FrameRoute::repeatedHello:
        outbox_->yield(serverframe::error{WireError(WireErrorCode::notSupported, "hello was already received")});
        co_return;
    case FrameRoute::ping: {
        const auto nonce = std::get<clientframe::ping>(frame).nonce;
        // Size grants end as soon as their device is no longer paired.
        if (holdsGrants()) {
            auto checking = devicePaired();
            const bool paired = co_await std::move(checking);
            if (!paired) dropGrants();
        }
        outbox_->yield(serverframe::pong{nonce});
        co_return;
    }
    case FrameRoute::sendText: {
        const auto& f = std::get<clientframe::sendText>(frame);
        WriteAction perform = [registry = services_->registry, text = f.text,
                               session = f.sessionId]() -> asio::awaitable<SourceResult<void>> {
            if (auto composed = checkComposer(text); !composed) co_return std::unexpected(SourceFailure(composed.error()));
            // Held for the whole write, so the terminal is checked again
            // after the text is loaded and before it is submitted.
            auto check = std::make_shared<TerminalInputCheck>(registry, session);
            auto binding = check->bind();
            auto sending = registry->send(text, session, true);
            co_return co_await std::move(sending);
        };
        auto writing = write(f.requestId, f.sessionId, AuditKind::sendText, utf8Bytes(f.text), std::nullopt,
                             std::move(perform));
        co_await std::move(writing);
        co_return;
    }
    case FrameRoute::sendKey: {
        const auto& f = std::get<clientframe::sendKey>(frame);
        // Keeper panes take keys only for the shell instance the client saw.
        WriteAction perform = [self = shared_from_this(), key = f.key, session = f.sessionId,
                               instance = f.terminalInstance]() -> asio::awaitable<SourceResult<void>> {
            auto granting = self->checkKeyboardGrant(session);
            auto granted = co_await std::move(granting);
            if (!granted) co_return std::unexpected(SourceFailure(granted.error()));
            auto check = std::make_shared<TerminalInputCheck>(self->services_->registry, session);
            auto binding = check->bind();
            auto sending = self->services_->registry->send(key, session, instance);
            co_return co_await std::move(sending);
        };
        auto writing = write(f.requestId, f.sessionId, AuditKind::sendKey, 0, std::nullopt, std::move(perform));
        co_await std::move(writing);
        co_return;
    }
    case FrameRoute::answerPermission: {
        const auto& f = std::get<clientframe::answerPermission>(frame);
        WriteAction perform = [self = shared_from_this(), session = f.sessionId, permission = f.permissionId,
                               decision = f.decision]() -> asio::awaitable<SourceResult<void>> {
            auto answering = self->answer(session, permission, decision);
            co_return co_await std::move(answering);
        };
        auto writing = write(f.requestId, f.sessionId, AuditKind::answerPermission, byteCount(f.decision),
                             std::nullopt, std::move(perform));
        co_await std::move(writing);
        co_return;
    }
    case FrameRoute::sheetInput: {
        const auto& f = std::get<clientframe::sheetInput>(frame);
        auto handling = handleSheetInput(f.requestId, f.sessionId, f.revision, f.input);
        co_await std::move(handling);
        co_return;
    }
    case FrameRoute::readerRequest: {
        auto handling = handleReaderRequest(frame);
        co_await std::move(handling);
        co_return;
    }
    case FrameRoute::changesOrStart: {
        auto handling = handleChangesOrStart(frame);
        co_await std::move(handling);
        co_return;
    }
    case FrameRoute::sessionView: {
        auto handling = handleSessionView(frame);
        co_await std::move(handling);
        co_return;
    }
    case FrameRoute::deviceRequest: {
        auto handling = handleDeviceRequest(frame);
        co_await std::move(handling);
        co_return;
    }
    case FrameRoute::parking: {
        auto handling = handleParking(frame);
        co_await std::move(handling);
        co_return;
    }
    case FrameRoute::sendReceipt: {
        const auto& f = std::get<clientframe::readSendReceipt>(frame);
        auto reading = readSendReceipt(f.requestId, f.originalId);
        co_await std::move(reading);
        co_return;
    }
    case FrameRoute::transcriptPage: {
        const auto& f = std::get<clientframe::readTranscriptPage>(frame);
        readTranscriptPage(f.requestId, f.sessionId, f.before);
        co_return;
    }
    }
}

asio::awaitable<void> ClientConnection::handleReaderRequest(const ClientFrame& frame) {
    if (const auto* f = std::get_if<clientframe::subscribe>(&frame)) {
        auto subscribing = subscribe(f->sessionId, f->transcript, f->screen);
        co_await std::move(subscribing);
        // A size grant needs the subscription it was taken under.
        if (!subscriptions_.contains(f->sessionId)) dropGrant(f->sessionId);
        co_return;
    }
    if (const auto* f = std::get_if<clientframe::unsubscribe>(&frame)) {
        unsubscribe(f->sessionId);
        dropGrant(f->sessionId);
        co_return;
    }
    if (std::get_if<clientframe::searchAgentSessions>(&frame) ||
        std::get_if<clientframe::deleteAgentSearchIndex>(&frame)) {
        auto searching = handleAgentSearch(frame);
        co_await std::move(searching);
        co_return;
    }
    if (const auto* f = std::get_if<clientframe::readCodexConversation>(&frame)) {
        auto reading = readCodexConversation(f->requestId, f->read);
        co_await std::move(reading);
        co_return;
    }
    if (const auto* f = std::get_if<clientframe::sizeControl>(&frame)) {
        auto sizing = sizeRequest(f->action, f->owner, f->sessionId, f->requestId);
        co_await std::move(sizing);
        co_return;
    }
    if (const auto* f = std::get_if<clientframe::readTerminalHistory>(&frame)) {
        auto reading = readTerminalHistory(f->requestId, f->sessionId, f->before);
        co_await std::move(reading);
        co_return;
    }
    const auto& page = std::get<clientframe::readApprovalPage>(frame);
    auto reading = readApprovalPage(page.requestId, page.sessionId, page.permissionId, page.digest, page.offset);
    co_await std::move(reading);
}

asio::awaitable<void> ClientConnection::handleChangesOrStart(const ClientFrame& frame) {
    if (isChangeFrame(frame)) {
        auto handling = handleChanges(frame);
        co_await std::move(handling);
        co_return;
    }
    if (const auto* f = std::get_if<clientframe::cancelResumeClaim>(&frame)) {
        auto cancelling = cancelResumeClaim(f->requestId, f->claimID);
        co_await std::move(cancelling);
        co_return;
    }
    const bool startFrame =
        std::holds_alternative<clientframe::readStartOptions>(frame) ||
        std::holds_alternative<clientframe::resumeRezoze>(frame) ||
        std::holds_alternative<clientframe::startManagedShell>(frame) ||
        std::holds_alternative<clientframe::startSession>(frame) ||
        std::holds_alternative<clientframe::startConfiguredSession>(frame) ||
        std::holds_alternative<clientframe::startPermissionSession>(frame) ||
        std::holds_alternative<clientframe::resumeSession>(frame);
    if (startFrame) {
        auto handling = handleStart(frame);
        co_await std::move(handling);
        co_return;
    }
    // Git changes.
    answerNotHandledYet(frame);
}

asio::awaitable<void> ClientConnection::handleSessionView(const ClientFrame& frame) {
    if (const auto* f = std::get_if<clientframe::readSubagent>(&frame)) {
        auto reading = readSubagent(f->requestId, f->sessionId, f->subagentId);
        co_await std::move(reading);
        co_return;
    }
    if (const auto* f = std::get_if<clientframe::setModel>(&frame)) {
        auto switching = setModel(f->requestId, f->sessionId, f->change);
        co_await std::move(switching);
        co_return;
    }
    if (isTypingFrame(frame)) {
        auto typing = handleTyping(frame);
        co_await std::move(typing);
        co_return;
    }
    if (const auto* f = std::get_if<clientframe::uploadAttachment>(&frame)) {
        auto uploading = uploadAttachment(f->requestId, f->sessionId, f->chunk);
        co_await std::move(uploading);
        co_return;
    }
    if (const auto* f = std::get_if<clientframe::saveRepositoryAttachment>(&frame)) {
        auto saving = saveRepositoryAttachment(*f);
        co_await std::move(saving);
        co_return;
    }
    if (const auto* f = std::get_if<clientframe::readFile>(&frame)) {
        auto reading = readFile(f->requestId, f->sessionId, f->request);
        co_await std::move(reading);
        co_return;
    }
    // Attachments.
    answerNotHandledYet(frame);
}

asio::awaitable<void> ClientConnection::handleDeviceRequest(const ClientFrame& frame) {
    if (const auto* f = std::get_if<clientframe::readLocalModels>(&frame)) {
        readLocalModels(f->requestId);
        co_return;
    }
    const bool groupFrame =
        std::holds_alternative<clientframe::listGroups>(frame) || std::holds_alternative<clientframe::createGroup>(frame) ||
        std::holds_alternative<clientframe::renameGroup>(frame) ||
        std::holds_alternative<clientframe::setGroupTint>(frame) ||
        std::holds_alternative<clientframe::deleteGroup>(frame) ||
        std::holds_alternative<clientframe::reorderGroups>(frame) ||
        std::holds_alternative<clientframe::reorderGroupsIfCurrent>(frame) ||
        std::holds_alternative<clientframe::moveGroupMember>(frame);
    if (groupFrame) {
        auto handling = handleGroups(frame);
        co_await std::move(handling);
        co_return;
    }
    const bool settingsFrame =
        std::holds_alternative<clientframe::readSettings>(frame) ||
        std::holds_alternative<clientframe::updateSettings>(frame) ||
        std::holds_alternative<clientframe::planHooks>(frame) || std::holds_alternative<clientframe::applyHooks>(frame) ||
        std::holds_alternative<clientframe::restartHost>(frame) || std::holds_alternative<clientframe::revokeDevice>(frame);
    if (settingsFrame) {
        auto handling = handleSettings(frame);
        co_await std::move(handling);
        co_return;
    }
    if (const auto* f = std::get_if<clientframe::readRepoLogo>(&frame)) {
        auto reading = readRepoLogo(f->requestId, f->repoId);
        co_await std::move(reading);
        co_return;
    }
    // Push registrations and presence.
    answerNotHandledYet(frame);
}

void ClientConnection::readLocalModels(const std::string& requestId) {
    // No local-model source is part of this host, so no read is ever queued.
    outbox_->yield(serverframe::writeResult{
        echoed(requestId), WireError(WireErrorCode::notSupported, "This host does not report local models.")});
}

asio::awaitable<void> ClientConnection::readSendReceipt(std::string requestId, std::string originalId) {
    auto pairing = requirePairedDevice();
    auto paired = co_await std::move(pairing);
    if (!paired) {
        outbox_->yield(serverframe::writeResult{echoed(requestId), paired.error()});
        co_return;
    }
    // The gate remembers a write under its admitted id, which is cut the same way.
    auto asking = services_->gate->receipt(deviceId_, echoed(originalId));
    auto stored = co_await std::move(asking);
    outbox_->yield(serverframe::writeResult{echoed(requestId), std::move(stored)});
}

}  // namespace nuvik::host
