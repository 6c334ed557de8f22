#include "Connection/ClientConnection.hpp"
#include "Registry/SessionRegistry.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<void> ClientConnection::handleParking(const ClientFrame& frame) {
    auto registry = services_->registry;
    if (const auto* f = std::get_if<clientframe::parkSession>(&frame)) {
        std::string detail = f->until ? "snoozed until " + DateCoding::format(*f->until) : "parked";
        WriteAction perform = [registry, session = f->sessionId,
                               until = f->until]() -> asio::awaitable<SourceResult<void>> {
            auto parking = registry->park(session, until);
            co_return co_await std::move(parking);
        };
        auto writing = write(f->requestId, f->sessionId, AuditKind::parkSession, 0, std::move(detail),
                             std::move(perform));
        co_await std::move(writing);
    } else if (const auto* f = std::get_if<clientframe::unparkSession>(&frame)) {
        WriteAction perform = [registry, session = f->sessionId]() -> asio::awaitable<SourceResult<void>> {
            auto unparking = registry->unpark(session);
            co_await std::move(unparking);
            co_return SourceResult<void>{};
        };
        auto writing = write(f->requestId, f->sessionId, AuditKind::unparkSession, 0, std::nullopt,
                             std::move(perform));
        co_await std::move(writing);
    } else if (const auto* f = std::get_if<clientframe::archiveSession>(&frame)) {
        WriteAction perform = [registry, session = f->sessionId]() -> asio::awaitable<SourceResult<void>> {
            auto archiving = registry->archive(session);
            co_return co_await std::move(archiving);
        };
        auto writing = write(f->requestId, f->sessionId, AuditKind::parkSession, 0, "archived", std::move(perform));
        co_await std::move(writing);
    }
}

}  // namespace nuvik::host
