// Files sent from a client into a session, and uploads saved into the
// session's repository.
#include <fmt/format.h>

#include "Attachments/AttachmentService.hpp"
#include "Attachments/AttachmentStore.hpp"
#include "Audit/AuditLog.hpp"
#include "Connection/ClientConnection.hpp"
#include "Registry/SessionRegistry.hpp"
#include "nuvik/text/UnicodeProperties.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::size_t maxFolderCharacters = 1'024;
constexpr std::size_t maxIdentityBytes = 160;
constexpr std::size_t maxAttachmentsIdentityBytes = 64;
constexpr std::size_t maxPathCharacters = 1'024;
constexpr std::size_t maxOperationCharacters = 64;
constexpr std::size_t auditedNameScalars = 120;

StoredAttachment storedAttachment(std::string requestId, std::string sessionId, std::string uploadId,
                                  const StoredFile& file) {
    return StoredAttachment{std::move(requestId), std::move(sessionId), std::move(uploadId), file.name,
                            file.path,           file.byteCount,       file.kind,           file.contentType};
}

}  // namespace

std::string ClientConnection::auditDetail(std::string_view name, std::int64_t bytes) {
    std::u32string kept;
    for (char32_t scalar : text::unicodeScalars(name)) {
        if (scalar < 0x20 || scalar == 0x7F) continue;
        if (kept.size() == auditedNameScalars) break;
        kept.push_back(scalar);
    }
    return fmt::format("{}, {} bytes", text::utf8FromScalars(kept), bytes);
}

WireError ClientConnection::invalidAttachmentDestination() {
    return WireError(WireErrorCode::refused, "Invalid attachment destination.");
}

asio::awaitable<void> ClientConnection::uploadAttachment(std::string requestId, std::string sessionId,
                                                         AttachmentChunk chunk) {
    // Uploads skip the write gate: each chunk is its own request, audited
    // once the upload ends either way.
    const auto replyId = text::prefixGraphemes(requestId, echoedRequestCharacters);
    const auto session = text::prefixGraphemes(sessionId, auditedSessionCharacters);
    auto store = services_->attachments;
    if (!store) {
        outbox_->yield(serverframe::writeResult{replyId, notHandledYet()});
        co_return;
    }

    std::optional<WireError> failure;
    std::optional<StoredFile> stored;
    auto pairing = requirePairedDevice();
    auto paired = co_await std::move(pairing);
    if (!paired) {
        failure = paired.error();
    } else {
        auto finding = services_->registry->session(session);
        auto row = co_await std::move(finding);
        if (!row) {
            failure = wireError(SourceFailure(SourceError::unknownSession(session)));
        } else if (row->source == "pi") {
            failure = wireError(SourceFailure(SourceError::notSupported()));
        } else {
            auto receiving = store->receive(chunk, session, deviceId_);
            auto received = co_await std::move(receiving);
            if (!received) failure = wireError(received.error());
            else stored = std::move(*received);
        }
    }

    if (chunk.isLast || failure) {
        AuditEntry line{services_->currentDate(),
                        deviceId_,
                        session,
                        AuditKind::uploadAttachment,
                        stored ? stored->byteCount : chunk.totalBytes,
                        failure ? std::string(rawValue(failure->code)) : "ok",
                        stored ? auditDetail(stored->name, stored->byteCount) : auditDetail(chunk.name, chunk.totalBytes)};
        auto appending = services_->audit->append(std::move(line));
        (void)co_await std::move(appending);
    }
    if (stored)
        outbox_->yield(serverframe::attachmentStored{
            storedAttachment(replyId, session, text::prefixGraphemes(chunk.uploadId, 128), *stored)});
    outbox_->yield(serverframe::writeResult{replyId, std::move(failure)});
}

asio::awaitable<void> ClientConnection::saveRepositoryAttachment(clientframe::saveRepositoryAttachment save) {
    const auto& target = save.target;
    if (text::graphemeCount(target.folder) > maxFolderCharacters || target.identity.size() > maxIdentityBytes ||
        (target.attachmentsDirectory && target.attachmentsDirectory->size() > maxAttachmentsIdentityBytes) ||
        text::graphemeCount(save.path) > maxPathCharacters) {
        outbox_->yield(serverframe::writeResult{echoed(save.requestId), invalidAttachmentDestination()});
        co_return;
    }
    auto store = services_->attachments;
    auto service = services_->attachmentService;
    if (!store || !service) {
        outbox_->yield(serverframe::writeResult{echoed(save.requestId), notHandledYet()});
        co_return;
    }

    const auto path = text::prefixGraphemes(save.path, maxPathCharacters);
    RepositorySaves::Key key{deviceId_, save.sessionId, text::prefixGraphemes(save.operationId, maxOperationCharacters),
                             target, path};
    WriteAction perform = [registry = services_->registry, store, service, outbox = outbox_, save, key,
                           path]() -> asio::awaitable<SourceResult<void>> {
        auto finding = registry->session(save.sessionId);
        auto row = co_await std::move(finding);
        if (!row) co_return std::unexpected(SourceFailure(SourceError::unknownSession(save.sessionId)));
        if (!row->repositoryAttachmentTarget) co_return std::unexpected(SourceFailure(SourceError::notSupported()));
        auto remembering = store->repositorySave(key);
        auto earlier = co_await std::move(remembering);
        auto copying = service->copyIntoRepository(save.storedName, path, save.target, *row, std::move(earlier));
        auto copied = co_await std::move(copying);
        if (!copied) co_return std::unexpected(copied.error());
        auto recording = store->recordRepositorySave(*copied, key);
        co_await std::move(recording);
        outbox->yield(serverframe::attachmentStored{
            storedAttachment(echoed(save.requestId), save.sessionId, save.storedName, *copied)});
        co_return SourceResult<void>{};
    };
    auto writing = write(save.requestId, save.sessionId, AuditKind::storeAttachmentInRepository, 0, path,
                         std::move(perform));
    co_await std::move(writing);
}

}  // namespace nuvik::host
