#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "Audit/AuditLog.hpp"
#include "Connection/ClientConnection.hpp"
#include "Connection/WriteGate.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

WireError ClientConnection::wireError(const SourceFailure& failure) { return clientError(failure); }

WireError ClientConnection::wireError(std::exception_ptr failure) { return clientError(failure); }

WireError ClientConnection::rateLimitedWrite() {
    return WireError(WireErrorCode::rateLimited, "At most 5 writes per 10 seconds per session");
}

asio::awaitable<std::expected<void, WireError>> ClientConnection::requirePairedDevice() {
    if (isCancelled())
        co_return std::unexpected(wireError(std::make_exception_ptr(
            boost::system::system_error(asio::error::operation_aborted))));
    auto checking = devicePaired();
    bool paired = co_await std::move(checking);
    if (!paired) co_return std::unexpected(WireError(WireErrorCode::unauthorized, "This device was unpaired"));
    co_return std::expected<void, WireError>{};
}

asio::awaitable<void> ClientConnection::write(std::string requestId, std::string sessionId, AuditKind kind,
                                              std::int64_t byteCount, std::optional<std::string> detail,
                                              WriteAction perform) {
    auto admittedId = text::prefixGraphemes(requestId, echoedRequestCharacters);
    auto line = [&](std::string result) {
        return AuditEntry{services_->currentDate(), deviceId_,
                          text::prefixGraphemes(sessionId, auditedSessionCharacters),
                          kind, byteCount, std::move(result), detail};
    };

    auto admitting = services_->gate->admit(deviceId_, admittedId, sessionId);
    auto admission = co_await std::move(admitting);

    if (const auto* repeat = std::get_if<writeadmission::duplicate>(&admission)) {
        outbox_->yield(serverframe::writeResult{admittedId, repeat->result});
        co_return;
    }
    if (std::holds_alternative<writeadmission::rateLimited>(admission)) {
        auto refusal = rateLimitedWrite();
        auto recording = services_->audit->recordOutcome(line(std::string(rawValue(refusal.code))));
        co_await std::move(recording);
        outbox_->yield(serverframe::writeResult{admittedId, std::move(refusal)});
        co_return;
    }

    std::optional<WireError> result;
    auto pairing = requirePairedDevice();
    auto paired = co_await std::move(pairing);
    if (!paired) {
        result = paired.error();
    } else {
        auto intending = services_->audit->recordIntent(line(std::string(AuditEntry::requested)));
        auto intent = co_await std::move(intending);
        if (!intent) {
            result = intent.error();
        } else {
            // The terminal-input guard that sources consult before typing
            // comes with terminal input; the action runs without it here.
            std::exception_ptr thrown;
            std::optional<SourceResult<void>> outcome;
            try {
                auto performing = perform();
                outcome = co_await std::move(performing);
            } catch (...) {
                thrown = std::current_exception();
            }
            if (thrown) result = wireError(thrown);
            else if (!*outcome) result = wireError(outcome->error());
        }
    }

    auto telling = services_->gate->record(deviceId_, admittedId, result);
    co_await std::move(telling);
    auto recording = services_->audit->recordOutcome(line(result ? std::string(rawValue(result->code)) : "ok"));
    co_await std::move(recording);
    outbox_->yield(serverframe::writeResult{admittedId, std::move(result)});
}

}  // namespace nuvik::host
