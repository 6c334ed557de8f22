// The settings frames of a paired device: reads go to the settings service
// after the paired check; changes go through the admitted-write path, so
// they are idempotent, rate-limited, audited and answered by writeResult.
#include "Connection/ClientConnection.hpp"
#include "Settings/HostSettingsService.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::string_view settingsSession = "host-settings";
constexpr std::size_t auditedChanges = 12;
constexpr std::size_t auditedKeyCharacters = 32;
constexpr std::size_t usedIdCharacters = 128;

}  // namespace

WireError ClientConnection::settingsError(const HostSettingsFailure& failure) {
    return std::visit(
        [](const auto& reason) -> WireError {
            using T = std::decay_t<decltype(reason)>;
            if constexpr (std::is_same_v<T, WireError>) {
                return WireError(reason.code, reason.message);
            } else if constexpr (std::is_same_v<T, HostSettingsFile::Refusal>) {
                return WireError(WireErrorCode::notSupported, reason.message());
            } else if constexpr (std::is_same_v<T, HookInstallError>) {
                switch (reason.kind) {
                case HookInstallError::Kind::tooLarge:
                    return WireError(WireErrorCode::tooLarge, "A hooks file on the Mac is too large");
                case HookInstallError::Kind::unreadable:
                case HookInstallError::Kind::notAnObject:
                    return WireError(WireErrorCode::adapterFailed,
                                     "A hooks file on the Mac could not be read. Check it there.");
                case HookInstallError::Kind::fileSystem:
                    break;
                }
                return WireError(WireErrorCode::adapterFailed, "The host could not save that");
            } else {
                return WireError(WireErrorCode::adapterFailed, "The host could not save that");
            }
        },
        failure.reason);
}

std::string ClientConnection::auditDetail(const std::vector<SettingChange>& changes) {
    std::string detail;
    for (std::size_t i = 0; i < changes.size() && i < auditedChanges; ++i) {
        if (i > 0) detail += ',';
        detail += text::prefixGraphemes(changes[i].key, auditedKeyCharacters);
        if (const auto* flag = std::get_if<SettingValueBool>(&changes[i].value)) detail += flag->_0 ? "=true" : "=false";
    }
    return detail;
}

asio::awaitable<void> ClientConnection::settingsWrite(std::string requestId, AuditKind kind,
                                                      std::optional<std::string> detail, bool sendSettings,
                                                      SettingsOperation operation) {
    auto settings = services_->settings;
    auto outbox = outbox_;
    auto deviceId = deviceId_;
    WriteAction perform = [settings, outbox, deviceId, sendSettings,
                           operation]() -> asio::awaitable<SourceResult<void>> {
        auto running = operation();
        auto failure = co_await std::move(running);
        if (failure) co_return std::unexpected(SourceFailure(std::move(*failure)));
        if (sendSettings && settings) {
            auto reading = settings->snapshot(deviceId);
            auto snapshot = co_await std::move(reading);
            outbox->yield(serverframe::settings{std::move(snapshot)});
        }
        co_return SourceResult<void>{};
    };
    auto writing = write(std::move(requestId), std::string(settingsSession), kind, 0, std::move(detail),
                         std::move(perform));
    co_await std::move(writing);
}

asio::awaitable<void> ClientConnection::handleSettings(const ClientFrame& frame) {
    const std::string requestId = echoed(frame.requestId().value_or(""));
    auto settings = services_->settings;
    if (!settings) {
        outbox_->yield(serverframe::writeResult{
            requestId, WireError(WireErrorCode::notSupported, "This host cannot change its settings from the phone")});
        co_return;
    }

    if (std::holds_alternative<clientframe::readSettings>(frame)) {
        auto checking = requirePairedDevice();
        auto paired = co_await std::move(checking);
        if (!paired) {
            outbox_->yield(serverframe::writeResult{requestId, paired.error()});
            co_return;
        }
        auto reading = settings->snapshot(deviceId_);
        auto snapshot = co_await std::move(reading);
        outbox_->yield(serverframe::settings{std::move(snapshot)});
        outbox_->yield(serverframe::writeResult{requestId, std::nullopt});
        co_return;
    }

    if (const auto* planning = std::get_if<clientframe::planHooks>(&frame)) {
        const auto action = planning->action;
        auto checking = requirePairedDevice();
        auto paired = co_await std::move(checking);
        if (!paired) {
            outbox_->yield(serverframe::writeResult{requestId, paired.error()});
            co_return;
        }
        auto making = settings->plan(action);
        auto plan = co_await std::move(making);
        if (!plan) {
            outbox_->yield(serverframe::writeResult{requestId, settingsError(plan.error())});
            co_return;
        }
        outbox_->yield(serverframe::hookPlan{std::move(*plan)});
        outbox_->yield(serverframe::writeResult{requestId, std::nullopt});
        co_return;
    }

    if (const auto* updating = std::get_if<clientframe::updateSettings>(&frame)) {
        auto changes = updating->changes;
        SettingsOperation operation = [settings, changes]() -> asio::awaitable<std::optional<WireError>> {
            auto writing = settings->update(changes);
            auto written = co_await std::move(writing);
            if (!written) co_return settingsError(written.error());
            co_return std::nullopt;
        };
        auto handling = settingsWrite(requestId, AuditKind::updateSettings, auditDetail(changes), true,
                                      std::move(operation));
        co_await std::move(handling);
        co_return;
    }

    if (const auto* applying = std::get_if<clientframe::applyHooks>(&frame)) {
        auto handling = applyHooks(requestId, text::prefixGraphemes(applying->planId, usedIdCharacters), settings);
        co_await std::move(handling);
        co_return;
    }

    if (std::holds_alternative<clientframe::restartHost>(frame)) {
        auto handling = restartHost(requestId, settings);
        co_await std::move(handling);
        co_return;
    }

    if (const auto* revoking = std::get_if<clientframe::revokeDevice>(&frame)) {
        const std::string target = text::prefixGraphemes(revoking->deviceId, usedIdCharacters);
        SettingsOperation operation = [settings, target]() -> asio::awaitable<std::optional<WireError>> {
            auto revoking = settings->revoke(target);
            auto removed = co_await std::move(revoking);
            if (!removed) co_return settingsError(removed.error());
            if (!*removed) co_return WireError(WireErrorCode::notSupported, "No such device");
            // Live drafts belong to terminal input, which this host does not
            // keep yet: nothing of the device is left to forget.
            co_return std::nullopt;
        };
        auto handling = settingsWrite(requestId, AuditKind::revokeDevice, target, true, std::move(operation));
        co_await std::move(handling);
    }
}

asio::awaitable<void> ClientConnection::applyHooks(std::string requestId, std::string planId,
                                                   std::shared_ptr<HostSettingsService> settings) {
    auto looking = settings->pendingPlan(planId);
    auto stored = co_await std::move(looking);
    AuditKind kind = AuditKind::installHooks;
    std::string detail = "unknown plan";
    if (stored) {
        if (stored->plan.action == HookPlan::Action::uninstall) kind = AuditKind::uninstallHooks;
        detail.clear();
        for (const auto& file : stored->plan.files) {
            if (file.change == HookFileChange::Change::unchanged) continue;
            if (!detail.empty()) detail += ',';
            detail += file.agent;
        }
        if (detail.empty()) detail = "nothing";
    }
    SettingsOperation operation = [settings, planId]() -> asio::awaitable<std::optional<WireError>> {
        auto applying = settings->apply(planId);
        auto applied = co_await std::move(applying);
        if (!applied) co_return settingsError(applied.error());
        co_return std::nullopt;
    };
    auto handling = settingsWrite(std::move(requestId), kind, std::move(detail), true, std::move(operation));
    co_await std::move(handling);
}

asio::awaitable<void> ClientConnection::restartHost(std::string requestId,
                                                    std::shared_ptr<HostSettingsService> settings) {
    auto deviceId = deviceId_;
    SettingsOperation operation = [settings, deviceId]() -> asio::awaitable<std::optional<WireError>> {
        auto scheduling = settings->scheduleRestart(deviceId, settingsRestartDelay);
        auto scheduled = co_await std::move(scheduling);
        if (!scheduled) co_return settingsError(scheduled.error());
        co_return std::nullopt;
    };
    auto handling = settingsWrite(std::move(requestId), AuditKind::restartHost, std::nullopt, false, std::move(operation));
    co_await std::move(handling);
}

}  // namespace nuvik::host
