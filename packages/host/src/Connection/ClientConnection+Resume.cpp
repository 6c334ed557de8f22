#include "Connection/ClientConnection.hpp"
#include "Registry/SessionRegistry.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<void> ClientConnection::cancelResumeClaim(std::string requestId, UUID claimID) {
    WriteAction perform = [registry = services_->registry, claimID]() -> asio::awaitable<SourceResult<void>> {
        auto cancelling = registry->cancelResumeClaim(claimID);
        auto cancelled = co_await std::move(cancelling);
        co_return cancelled;
    };
    auto writing = write(std::move(requestId), "resume-claim", AuditKind::cancelResumeClaim, 0, std::nullopt,
                         std::move(perform));
    co_await std::move(writing);
}

}  // namespace nuvik::host
