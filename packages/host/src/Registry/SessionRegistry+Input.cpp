// Session-view input: the keeper's keyboard path and its fallbacks, plain
// pastes, and the delivery of reviewed queues.
#include <algorithm>

#include "Registry/SessionRegistry+Internal.hpp"
#include "Rezoze/RezozeSource.hpp"
#include "Sources/ReviewedQueueSource.hpp"
#include "Terminal/TerminalText.hpp"
#include "TerminalInput/TerminalInputCheck.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

// Client text between the bracketed-paste markers. Only pasteable text goes
// between them, so the text can never end the paste early and type the
// rest as keys.
std::string bracketedPaste(const std::string& text) {
    std::string wrapped(TerminalText::pasteStart);
    wrapped += TerminalText::pasteable(text);
    wrapped += TerminalText::pasteEnd;
    return wrapped;
}

// The keeper re-checks the bound input checks before each chunk it types.
RezozeSource::InputCheck boundChecks(std::string sessionID) {
    return [sessionID]() { return TerminalInputCheck::verify(sessionID); };
}

}  // namespace

asio::awaitable<SourceResult<std::optional<SessionRegistry::RezozeKeyboard>>> SessionRegistry::rezozeKeyboardOnStrand(
    std::string sessionID, std::optional<UUID> instance) {
    using Result = SourceResult<std::optional<RezozeKeyboard>>;
    auto row = merged_.find(sessionID);
    if (row == merged_.end() || row->second.source != "rezoze") co_return Result(std::nullopt);
    auto checking = requireUnpromptedOnStrand(sessionID);
    auto checked = co_await std::move(checking);
    if (!checked) co_return std::unexpected(std::move(checked.error()));

    // The merge may have changed the row meanwhile.
    row = merged_.find(sessionID);
    if (row == merged_.end() || !row->second.capabilities.contains(SessionCapabilities::sendKeys))
        co_return std::unexpected(SourceFailure(SourceError::notSupported()));
    auto route = routes_.find(sessionID);
    if (route == routes_.end()) co_return std::unexpected(SourceFailure(SourceError::notSupported()));
    auto rezoze = std::dynamic_pointer_cast<RezozeSource>(route->second.source);
    if (!rezoze || !row->second.terminalInstance) co_return std::unexpected(SourceFailure(SourceError::notSupported()));
    if (!instance || *instance != *row->second.terminalInstance)
        co_return std::unexpected(SourceFailure(SourceError::stalePrompt()));
    co_return Result(RezozeKeyboard{std::move(rezoze), route->second.rawID, *row->second.terminalInstance});
}

asio::awaitable<SourceResult<std::optional<SessionRegistry::RezozeKeyboard>>> SessionRegistry::rezozeKeyboard(
    std::string sessionID, std::optional<UUID> instance) {
    using Result = SourceResult<std::optional<RezozeKeyboard>>;
    auto self = shared_from_this();
    auto op = onStrand<Result>([self, sessionID, instance]() { return self->rezozeKeyboardOnStrand(sessionID, instance); });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<SourceResult<void>> SessionRegistry::typeThroughKeeper(std::string sessionID,
                                                                       std::optional<UUID> instance, std::string bytes,
                                                                       bool submit, KeyboardFallback fallback) {
    auto self = shared_from_this();
    auto op = onStrand<SourceResult<void>>([self, sessionID, instance, bytes, submit,
                                            fallback]() -> asio::awaitable<SourceResult<void>> {
        auto resolving = self->rezozeKeyboardOnStrand(sessionID, instance);
        auto keyboard = co_await std::move(resolving);
        if (!keyboard) co_return std::unexpected(std::move(keyboard.error()));
        if (!*keyboard) {
            auto falling = fallback();
            co_return co_await std::move(falling);
        }
        auto typing = (*keyboard)->rezoze->type(bytes, submit, (*keyboard)->rawID, (*keyboard)->shell,
                                                boundChecks(sessionID));
        auto typed = co_await std::move(typing);
        if (!typed) co_return typed;
        auto refreshing = self->refreshOnStrand((*keyboard)->rezoze->id());
        co_await std::move(refreshing);
        co_return SourceResult<void>{};
    });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<SourceResult<void>> SessionRegistry::send(TerminalKey key, std::string sessionID,
                                                          std::optional<UUID> instance) {
    auto self = shared_from_this();
    KeyboardFallback fallback = [self, key, sessionID]() { return self->send(key, sessionID); };
    auto typing = typeThroughKeeper(sessionID, instance, TerminalText::bytes(key), false, std::move(fallback));
    co_return co_await std::move(typing);
}

asio::awaitable<SourceResult<void>> SessionRegistry::send(std::string text, std::string sessionID,
                                                          std::optional<UUID> instance) {
    auto self = shared_from_this();
    KeyboardFallback fallback = [self, text, sessionID]() { return self->send(text, sessionID, true); };
    auto typing = typeThroughKeeper(sessionID, instance, bracketedPaste(text), true, std::move(fallback));
    co_return co_await std::move(typing);
}

asio::awaitable<SourceResult<void>> SessionRegistry::paste(std::string text, std::string sessionID,
                                                           std::optional<UUID> instance) {
    auto self = shared_from_this();
    KeyboardFallback fallback = [self, text, sessionID]() { return self->pasteOnStrand(text, sessionID); };
    auto typing = typeThroughKeeper(sessionID, instance, bracketedPaste(text), false, std::move(fallback));
    co_return co_await std::move(typing);
}

asio::awaitable<SourceResult<void>> SessionRegistry::pasteOnStrand(std::string text, std::string sessionID) {
    auto checking = requireUnpromptedOnStrand(sessionID);
    auto checked = co_await std::move(checking);
    if (!checked) co_return checked;
    auto route = routeOnStrand(sessionID, SessionCapabilities::sendText);
    if (!route) co_return std::unexpected(SourceFailure(std::move(route.error())));
    // Held across the paste, which may outlast the route.
    const std::shared_ptr<SessionSource> source = route->source;
    auto pasting = source->paste(std::move(text), route->rawID);
    auto pasted = co_await std::move(pasting);
    if (!pasted) co_return pasted;
    auto refreshing = refreshOnStrand(source->id());
    co_await std::move(refreshing);
    co_return SourceResult<void>{};
}

asio::awaitable<SourceResult<void>> SessionRegistry::paste(std::string text, std::string sessionID) {
    auto self = shared_from_this();
    auto op = onStrand<SourceResult<void>>([self, text, sessionID]() { return self->pasteOnStrand(text, sessionID); });
    auto result = co_await std::move(op);
    co_return result;
}

void SessionRegistry::decorateSendQueuedNow(SessionRows& rows) {
    for (auto& [id, row] : rows) {
        auto route = routes_.find(id);
        const bool offers = route != routes_.end() &&
                            dynamic_cast<ReviewedQueueSource*>(route->second.source.get()) != nullptr &&
                            row.queueReview && std::holds_alternative<SessionStateWorking>(row.state) &&
                            !row.pendingPermission;
        if (offers) {
            row.capabilities.insert(SessionCapabilities::sendQueuedNow);
        } else {
            // Clients never see a review they cannot act on.
            row.capabilities.remove(SessionCapabilities::sendQueuedNow);
            row.queueReview.reset();
        }
    }
}

asio::awaitable<SourceResult<void>> SessionRegistry::deliver(QueueReview review, std::string sessionID,
                                                             std::optional<UUID> instance) {
    auto self = shared_from_this();
    auto op = onStrand<SourceResult<void>>([self, review, sessionID, instance]() -> asio::awaitable<SourceResult<void>> {
        const auto changed = [] { return std::unexpected(SourceFailure(ReviewedQueueSource::queueChanged())); };
        auto row = self->merged_.find(sessionID);
        if (row == self->merged_.end() || !row->second.capabilities.contains(SessionCapabilities::sendQueuedNow) ||
            row->second.queueReview != review || row->second.terminalInstance != instance)
            co_return changed();
        auto route = self->routes_.find(sessionID);
        if (route == self->routes_.end()) co_return changed();
        const std::shared_ptr<SessionSource> source = route->second.source;
        auto* queue = dynamic_cast<ReviewedQueueSource*>(source.get());
        if (!queue) co_return changed();
        auto delivering = queue->deliver(review, route->second.rawID, instance);
        auto delivered = co_await std::move(delivering);
        if (!delivered) co_return delivered;
        auto refreshing = self->refreshOnStrand(source->id());
        co_await std::move(refreshing);
        co_return SourceResult<void>{};
    });
    auto result = co_await std::move(op);
    co_return result;
}

}  // namespace nuvik::host
