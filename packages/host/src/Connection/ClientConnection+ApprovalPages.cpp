// Reading a prompt's complete evidence page by page, so that an answer can
// name the digest of what was read on this connection.
#include "Connection/ClientConnection.hpp"
#include "Permissions/PermissionBroker.hpp"
#include "Registry/SessionRegistry.hpp"
#include "nuvik/approval/ApprovalEvidence.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::size_t maxPageRequestBytes = 128;
constexpr std::size_t digestBytes = 64;
constexpr std::size_t maxPermissionBytes = 160;

std::unexpected<SourceFailure> stale() { return std::unexpected(SourceFailure(SourceError::stalePrompt())); }

}  // namespace

asio::awaitable<void> ClientConnection::readApprovalPage(std::string requestId, std::string sessionId,
                                                         std::string permissionId, std::string digest,
                                                         std::int64_t offset) {
    auto reading = checkedApprovalPage(requestId, sessionId, permissionId, digest, offset);
    auto page = co_await std::move(reading);
    if (!page) {
        outbox_->yield(serverframe::writeResult{echoed(requestId), wireError(page.error())});
        co_return;
    }
    const auto size = static_cast<std::int64_t>(page->bytes.size());
    approvalRead_ = ApprovalRead{permissionId, sessionId, digest, offset + size, page->total};
    outbox_->yield(serverframe::approvalPage{requestId, Data::fromString(page->bytes)});
    outbox_->yield(serverframe::writeResult{requestId, std::nullopt});
}

asio::awaitable<SourceResult<ClientConnection::EvidencePageRead>> ClientConnection::checkedApprovalPage(
    std::string requestId, std::string sessionId, std::string permissionId, std::string digest, std::int64_t offset) {
    auto pairing = requirePairedDevice();
    auto paired = co_await std::move(pairing);
    if (!paired) co_return std::unexpected(SourceFailure(paired.error()));
    if (requestId.size() > maxPageRequestBytes || digest.size() != digestBytes ||
        permissionId.size() > maxPermissionBytes)
        co_return stale();

    auto looking = services_->registry->session(sessionId);
    auto row = co_await std::move(looking);
    if (!row || !row->pendingPermission || row->pendingPermission->id != permissionId ||
        !row->pendingPermission->pages || row->pendingPermission->pages->digest != digest)
        co_return stale();

    // Later pages continue exactly where this connection's last page ended;
    // offset 0 restarts the reading at any time.
    if (offset != 0 && !(approvalRead_ && approvalRead_->id == permissionId && approvalRead_->session == sessionId &&
                         approvalRead_->digest == digest && approvalRead_->next == offset))
        co_return stale();

    auto fetching = approvalPage(sessionId, permissionId, digest, offset);
    co_return co_await std::move(fetching);
}

asio::awaitable<SourceResult<ClientConnection::EvidencePageRead>> ClientConnection::approvalPage(
    std::string sessionId, std::string permissionId, std::string digest, std::int64_t offset) {
    auto asking = services_->registry->permissionOwner(sessionId, permissionId);
    auto owner = co_await std::move(asking);
    if (std::holds_alternative<permissionowner::stale>(owner) ||
        std::holds_alternative<permissionowner::unknownSession>(owner))
        co_return stale();

    if (std::holds_alternative<permissionowner::broker>(owner)) {
        auto broker = services_->broker;
        if (!broker) co_return stale();
        auto paging = broker->page(permissionId, digest, offset);
        auto page = co_await std::move(paging);
        if (!page) co_return std::unexpected(SourceFailure(std::move(page.error())));
        co_return EvidencePageRead{std::move(page->bytes), page->totalBytes};
    }

    const auto& held = std::get<permissionowner::source>(owner);
    auto source = held.sessionSource;
    auto fetching = source->approvalEvidence(permissionId, held.rawID);
    auto evidence = co_await std::move(fetching);
    if (!evidence) co_return std::unexpected(std::move(evidence.error()));
    // Fetched afresh for every page: evidence that changed since the first
    // page no longer matches its digest.
    const std::string bytes = evidence->toString();
    if (ApprovalEvidence::hash(bytes) != digest) co_return stale();
    auto page = ApprovalEvidence::page(bytes, offset);
    if (!page) co_return stale();
    co_return EvidencePageRead{std::string(*page), static_cast<std::int64_t>(bytes.size())};
}

}  // namespace nuvik::host
