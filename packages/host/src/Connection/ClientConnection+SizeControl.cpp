// Taking, resizing and releasing the size of a keeper terminal from a
// client pane. Handled one frame at a time, like every other frame, so the
// grants, claims and receipts need no lock.
#include <exception>

#include "Audit/AuditLog.hpp"
#include "Connection/ClientConnection.hpp"
#include "Registry/SessionRegistry.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

SourceResult<void> failing(WireError error) { return std::unexpected(SourceFailure(std::move(error))); }

AuditKind auditKind(const SizeAction& action) {
    if (std::holds_alternative<SizeActionTake>(action)) return AuditKind::takeSize;
    if (std::holds_alternative<SizeActionResize>(action)) return AuditKind::resize;
    return AuditKind::releaseSize;
}

}  // namespace

WireError ClientConnection::sizeBounds() {
    return WireError(WireErrorCode::refused, "Choose 1\u2013160 columns and 1\u201364 rows.");
}

void ClientConnection::dropGrant(const std::string& sessionId) { grants_.erase(sessionId); }

void ClientConnection::dropGrants() { grants_.clear(); }

std::optional<SizeOwner> ClientConnection::grantOwner(const std::string& sessionId) const {
    auto found = grants_.find(sessionId);
    if (found == grants_.end()) return std::nullopt;
    return found->second.owner;
}

std::expected<void, WireError> ClientConnection::allowSizeWrite(const std::string& sessionId) {
    if (sizeLimiter_.allow(sessionId, services_->clock->now())) return {};
    return std::unexpected(WireError(WireErrorCode::rateLimited, "Too many size changes. Wait a moment."));
}

asio::awaitable<void> ClientConnection::sizeRequest(SizeAction action, SizeOwner owner, std::string session,
                                                    std::string request) {
    SizeReceipts::Operation operation{session, owner, action};
    const std::string reply = echoed(request);
    std::optional<WireError> result;

    if (!sizeEnabled_) {
        result = SizeControlError::refused();
    } else {
        auto checking = devicePaired();
        const bool paired = co_await std::move(checking);
        if (!paired) {
            dropGrants();
            result = WireError(WireErrorCode::unauthorized, "This device was unpaired. Pair it again.");
        } else if (owner.epoch != id_) {
            result = SizeControlError::expired();
        } else {
            auto admission = sizeReceipts_.admit(request, operation, grantOwner(session));
            if (!admission) {
                result = admission.error();
            } else if (const auto* replay = std::get_if<SizeReceipts::Replay>(&*admission)) {
                outbox_->yield(serverframe::writeResult{reply, replay->result});
                co_return;
            } else {
                const auto number = std::get<SizeReceipts::Perform>(*admission).number;
                try {
                    auto applying = applySize(action, owner, session);
                    auto applied = co_await std::move(applying);
                    if (!applied) result = wireError(applied.error());
                } catch (...) {
                    result = wireError(std::current_exception());
                }
                sizeReceipts_.record(number, std::move(operation), result);
            }
        }
    }

    AuditEntry line{services_->currentDate(),
                    deviceId_,
                    text::prefixGraphemes(session, auditedSessionCharacters),
                    auditKind(action),
                    0,
                    result ? std::string(rawValue(result->code)) : std::string("ok"),
                    std::nullopt};
    auto recording = services_->audit->recordOutcome(std::move(line));
    co_await std::move(recording);
    outbox_->yield(serverframe::writeResult{reply, std::move(result)});
}

asio::awaitable<SourceResult<void>> ClientConnection::applySize(SizeAction action, SizeOwner owner,
                                                                std::string session) {
    if (std::holds_alternative<SizeActionTake>(action)) {
        auto taking = takeSize(owner, session);
        co_return co_await std::move(taking);
    }
    auto found = grants_.find(session);
    // Ownership comes before anything else the request says.
    if (found == grants_.end() || !(found->second.owner == owner)) co_return failing(SizeControlError::expired());
    if (std::holds_alternative<SizeActionRelease>(action)) {
        grants_.erase(found);
        co_return SourceResult<void>{};
    }
    const auto& size = std::get<SizeActionResize>(action);
    if (size.columns < 1 || size.columns > 160 || size.rows < 1 || size.rows > 64) co_return failing(sizeBounds());
    if (auto allowed = allowSizeWrite(session); !allowed) co_return failing(allowed.error());
    auto terminal = found->second.terminal;
    auto resizing = terminal->resize(static_cast<int>(size.columns), static_cast<int>(size.rows));
    auto resized = co_await std::move(resizing);
    if (!resized) {
        // Only the grant that failed goes: another take may have replaced it meanwhile.
        if (auto now = grants_.find(session); now != grants_.end() && now->second.terminal == terminal)
            grants_.erase(now);
        co_return resized;
    }
    co_return SourceResult<void>{};
}

asio::awaitable<SourceResult<void>> ClientConnection::takeSize(SizeOwner owner, std::string session) {
    if (owner.claim <= lastSizeClaim_) co_return failing(SizeControlError::expired());
    // Consumed even when the take fails below.
    lastSizeClaim_ = owner.claim;
    if (grants_.contains(session)) co_return failing(SizeControlError::busy());
    if (!subscriptions_.contains(session)) co_return failing(SizeControlError::refused());
    if (auto allowed = allowSizeWrite(session); !allowed) co_return failing(allowed.error());

    auto routing = services_->registry->route(session, SessionCapabilities::resize);
    auto route = co_await std::move(routing);
    if (!route) co_return std::unexpected(SourceFailure(std::move(route.error())));
    auto sized = std::dynamic_pointer_cast<TerminalSizeSource>(route->source);
    if (!sized) co_return failing(SizeControlError::refused());
    auto taking = sized->takeSize(route->rawID);
    auto grant = co_await std::move(taking);
    if (!grant) co_return std::unexpected(std::move(grant.error()));
    if (!*grant) co_return failing(SizeControlError::refused());
    grants_[session] = PaneGrant{owner, std::move(*grant)};
    co_return SourceResult<void>{};
}

}  // namespace nuvik::host
