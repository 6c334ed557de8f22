#include <boost/regex.hpp>

#include "Connection/ClientConnection.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Sources/ManagedShellStarting.hpp"
#include "Start/StartService.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

WireError staleResume() { return WireError(WireErrorCode::refused, "This saved resume is no longer available."); }

// What a client may name: a keeper session id and the digest of its saved record.
bool wellFormedResume(const std::string& sessionId, const std::string& revision) {
    static const boost::regex session("rezoze:[a-zA-Z0-9][a-zA-Z0-9_-]{0,47}");
    static const boost::regex digest("[a-f0-9]{64}");
    return sessionId.size() <= 55 && boost::regex_match(sessionId, session) && revision.size() == 64 &&
           boost::regex_match(revision, digest);
}

// The intent of an agent or shell start frame; none for any other frame.
std::optional<StartIntent> intentOf(const ClientFrame& frame) {
    if (const auto* f = std::get_if<clientframe::startManagedShell>(&frame))
        return StartIntent(startintent::shell{f->place, f->shell});
    if (const auto* f = std::get_if<clientframe::startSession>(&frame))
        return StartIntent(startintent::agent{f->request, std::nullopt, std::nullopt, std::nullopt});
    if (const auto* f = std::get_if<clientframe::startConfiguredSession>(&frame))
        return StartIntent(startintent::agent{f->request, std::nullopt, f->settings, std::nullopt});
    if (const auto* f = std::get_if<clientframe::startPermissionSession>(&frame))
        return StartIntent(startintent::agent{f->request, std::nullopt, f->settings, std::nullopt});
    if (const auto* f = std::get_if<clientframe::resumeSession>(&frame))
        return StartIntent(startintent::agent{f->request.start, f->request.conversationId, std::nullopt, std::nullopt});
    return std::nullopt;
}

}  // namespace

asio::awaitable<void> ClientConnection::handleStart(const ClientFrame& frame) {
    if (const auto* f = std::get_if<clientframe::resumeRezoze>(&frame)) {
        auto resuming = resumeRezoze(f->requestId, f->sessionId, f->revision);
        co_await std::move(resuming);
        co_return;
    }
    const auto& starts = services_->starts;
    if (!starts) {
        answerNotHandledYet(frame);
        co_return;
    }
    if (const auto* f = std::get_if<clientframe::readStartOptions>(&frame)) {
        auto reading = starts->options(f->requestId, f->repoId, f->path);
        auto options = co_await std::move(reading);
        if (!options) {
            outbox_->yield(serverframe::writeResult{echoed(f->requestId), options.error()});
            co_return;
        }
        outbox_->yield(serverframe::startOptions{std::move(*options)});
        outbox_->yield(serverframe::writeResult{echoed(f->requestId), std::nullopt});
        co_return;
    }
    auto intent = intentOf(frame);
    if (!intent) co_return;
    auto starting = starts->start(std::move(*intent), frame.requestId().value_or(""), deviceId_, false);
    auto result = co_await std::move(starting);
    outbox_->yield(serverframe::startResult{result});
    outbox_->yield(serverframe::writeResult{result.requestId, result.error});
}

asio::awaitable<void> ClientConnection::resumeRezoze(std::string requestId, std::string sessionId,
                                                     std::string revision) {
    if (!wellFormedResume(sessionId, revision)) {
        outbox_->yield(serverframe::writeResult{echoed(requestId), staleResume()});
        co_return;
    }
    WriteAction perform = [self = shared_from_this(), requestId, sessionId,
                           revision]() -> asio::awaitable<SourceResult<void>> {
        const auto& registry = self->services_->registry;
        auto listing = registry->sources();
        const auto sources = co_await std::move(listing);
        std::shared_ptr<SessionSource> keeper;
        for (const auto& source : sources)
            if (dynamic_cast<ManagedShellStarting*>(source.get())) {
                keeper = source;
                break;
            }
        if (!keeper)
            co_return std::unexpected(
                SourceFailure(WireError(WireErrorCode::notSupported, "Managed shell start is unavailable.")));

        ManagedShellResume resume;
        resume.session = sessionId.substr(std::string_view("rezoze:").size());
        resume.revision = revision;
        resume.deviceId = self->deviceId_;
        resume.requestId = requestId;
        resume.authorized = [devices = self->services_->devices, device = self->deviceId_]() {
            return ClientConnection::isPaired(devices, device);
        };
        auto resuming = dynamic_cast<ManagedShellStarting*>(keeper.get())->resumeSavedSession(std::move(resume));
        auto name = co_await std::move(resuming);
        if (!name) co_return std::unexpected(std::move(name.error()));
        StartSessionResult started;
        started.requestId = requestId;
        started.sessionId = keeper->id() + ":" + *name;
        self->outbox_->yield(serverframe::startResult{std::move(started)});
        auto refreshing = registry->refresh(keeper->id());
        co_await std::move(refreshing);
        co_return SourceResult<void>{};
    };
    auto writing = write(requestId, sessionId, AuditKind::resumeSession, 0, std::string("tap"), std::move(perform));
    co_await std::move(writing);
}

}  // namespace nuvik::host
