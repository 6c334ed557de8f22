#include "Connection/ClientConnection.hpp"
#include "Permissions/PermissionBroker.hpp"
#include "Registry/SessionRegistry.hpp"
#include "nuvik/push/PushActionBinding.hpp"
#include "nuvik/session/SessionSummary.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::string_view pushPrefix = "push/";

SourceResult<void> stale() { return std::unexpected(SourceFailure(SourceError::stalePrompt())); }

SourceFailure refusal(std::string message) { return WireError(WireErrorCode::refused, std::move(message)); }

bool isQuestion(const PermissionRequest& request) {
    return request.kind == PermissionRequest::Kind::question || request.tool == "AskUserQuestion";
}

std::optional<std::string_view> digestView(const std::optional<std::string>& digest) {
    if (!digest) return std::nullopt;
    return std::string_view(*digest);
}

// The decisions a notification's action may carry, by what it was sent for.
bool pushPermits(PushActionBindingKind kind, const PermissionDecision& decision) {
    const bool deny = std::holds_alternative<PermissionDecisionDeny>(decision);
    switch (kind) {
    case PushActionBindingKind::tool:
    case PushActionBindingKind::reviewQuestion:
        return deny;
    case PushActionBindingKind::question:
        return deny || std::holds_alternative<PermissionDecisionAnswer>(decision);
    case PushActionBindingKind::reviewOnly:
        return false;
    }
    return false;
}

SourceFailure brokerFailure(const PermissionBroker::ResolveError& error) {
    if (std::holds_alternative<BrokerError>(error)) return SourceError::stalePrompt();
    if (const auto* hook = std::get_if<HookAnswerError>(&error)) {
        if (*hook == HookAnswerError::notAQuestion)
            return WireError(WireErrorCode::notSupported, "This prompt takes Allow or Deny");
        return WireError(WireErrorCode::notSupported, "This question needs an answer, not Allow");
    }
    return std::get<WireError>(error);
}

}  // namespace

asio::awaitable<SourceResult<std::string>> ClientConnection::resolveNotificationID(const std::string& permissionId,
                                                                                   const std::string& sessionId,
                                                                                   const PermissionDecision& decision) {
    auto looking = services_->registry->session(sessionId);
    auto row = co_await std::move(looking);
    std::optional<PushActionBinding> binding;
    if (row) binding = PushActionBinding::make(*row);
    const auto* subject =
        binding ? std::get_if<PushActionBindingSubjectPermission>(&binding->subject) : nullptr;
    if (!subject || binding->answerID() != permissionId || subject->kind == PushActionBindingKind::reviewOnly)
        co_return std::unexpected(SourceFailure(SourceError::stalePrompt()));
    if (!pushPermits(subject->kind, decision)) co_return std::unexpected(refusal("Open the complete request in Nuvik."));
    co_return subject->id;
}

asio::awaitable<SourceResult<void>> ClientConnection::verifyQuestionCard(const std::string& sessionId,
                                                                         const std::string& permissionId,
                                                                         const PermissionDecision& decision,
                                                                         const std::optional<std::string>& digest) {
    auto looking = services_->registry->session(sessionId);
    auto row = co_await std::move(looking);
    if (!row || !row->pendingPermission || row->pendingPermission->id != permissionId) co_return stale();
    const auto& request = *row->pendingPermission;
    if (isQuestion(request) && request.evidenceComplete != true && !request.permits(decision, digestView(digest)))
        co_return std::unexpected(refusal("Review the complete question before answering."));
    co_return SourceResult<void>{};
}

asio::awaitable<SourceResult<void>> ClientConnection::answer(std::string sessionId, std::string permissionId,
                                                             PermissionDecision decision) {
    auto registry = services_->registry;
    const bool fromPush = permissionId.starts_with(pushPrefix);
    std::string identifier = permissionId;
    if (fromPush) {
        auto resolving = resolveNotificationID(permissionId, sessionId, decision);
        auto resolved = co_await std::move(resolving);
        if (!resolved) co_return std::unexpected(std::move(resolved.error()));
        identifier = std::move(*resolved);
    }

    // Only an answer after reading every page of this prompt on this
    // connection carries the digest of what was read.
    std::optional<std::string> reviewedDigest;
    if (approvalRead_ && approvalRead_->session == sessionId && approvalRead_->next == approvalRead_->total &&
        permissionId == approvalRead_->id + "/" + approvalRead_->digest) {
        identifier = approvalRead_->id;
        reviewedDigest = approvalRead_->digest;
    }

    auto asking = registry->permissionOwner(sessionId, identifier);
    auto owner = co_await std::move(asking);
    if (std::holds_alternative<permissionowner::stale>(owner)) co_return stale();
    if (std::holds_alternative<permissionowner::unknownSession>(owner))
        co_return std::unexpected(SourceFailure(SourceError::unknownSession(sessionId)));

    if (const auto* source = std::get_if<permissionowner::source>(&owner)) {
        // Notifications answer only prompts a hook holds.
        if (fromPush) co_return stale();
        auto looking = registry->session(sessionId);
        auto row = co_await std::move(looking);
        if (!row || !row->pendingPermission || row->pendingPermission->id != identifier) co_return stale();
        if (!row->pendingPermission->permits(decision, digestView(reviewedDigest)))
            co_return std::unexpected(refusal("Open the live terminal to inspect the complete request."));
        auto sessionSource = source->sessionSource;
        auto answering = sessionSource->answer(identifier, decision, source->rawID);
        auto answered = co_await std::move(answering);
        if (!answered) co_return answered;
        auto refreshing = registry->refresh(sessionSource->id());
        co_await std::move(refreshing);
        co_return SourceResult<void>{};
    }

    auto verifying = verifyQuestionCard(sessionId, identifier, decision, reviewedDigest);
    auto verified = co_await std::move(verifying);
    if (!verified) co_return verified;
    auto broker = services_->broker;
    if (!broker) co_return stale();
    auto resolving = broker->resolve(identifier, decision, reviewedDigest);
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(brokerFailure(resolved.error()));
    co_return SourceResult<void>{};
}

}  // namespace nuvik::host
