#include "Settings/HostSettingsService.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Config/HostConfig.hpp"
#include "Config/LocalHostNames.hpp"
#include "Devices/DeviceStore.hpp"
#include "Git/GitHubLookups.hpp"
#include "HostStatus/HostStatusSource.hpp"
#include "KeepAwake/KeepAwakeController.hpp"
#include "Text/SignedDecimal.hpp"
#include "Settings/HostSettingsService+Internal.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

Date systemNow() { return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now()); }

// The keys whose new value only a restart puts into effect, in the order
// they are listed.
constexpr std::string_view restartKeys[] = {HostSettingKey::pushEnabled, HostSettingKey::pushRelay,
                                            HostSettingKey::velmorEnabled, HostSettingKey::agentSessionSearch};

}  // namespace

std::shared_ptr<HostSettingsService> HostSettingsService::make(asio::any_io_executor executor, const HostConfig& config,
                                                               HostSettingsEnvironment environment, Services services,
                                                               std::shared_ptr<DurationClock> clock,
                                                               std::optional<std::string> defaultHostName,
                                                               const LocalHostNames& names, Now now) {
    std::string fallback = defaultHostName
                               ? std::move(*defaultHostName)
                               : HostConfig::defaultHostName(names, HostNameMemory::read(config.dataDirectory));
    return std::make_shared<HostSettingsService>(std::move(executor), config, std::move(environment),
                                                 std::move(services), std::move(clock), std::move(fallback),
                                                 std::move(now));
}

HostSettingsService::HostSettingsService(asio::any_io_executor executor, const HostConfig& config,
                                         HostSettingsEnvironment environment, Services services,
                                         std::shared_ptr<DurationClock> clock, std::string defaultHostName, Now now)
    : strand_(asio::make_strand(executor)),
      directory_(config.dataDirectory),
      supportsSearch_(!((config.rezoze && config.rezoze->only) || config.isolatedZmx)),
      defaultHostName_(std::move(defaultHostName)),
      environment_(std::move(environment)),
      services_(std::move(services)),
      clock_(clock ? std::move(clock) : std::make_shared<ContinuousClock>()),
      now_(now ? std::move(now) : Now(systemNow)) {
    live_.hostName = config.hostName;
    live_.pushEnabled = services_.push ? config.pushEnabled : false;
    live_.pushDone = config.pushDone;
    live_.pushPreview = config.pushPreview;
    live_.pushLimits = config.pushLimits;
    live_.pushCI = config.pushCI;
    live_.agentSessionSearch = config.agentSessionSearch;
    live_.githubLookups = environment_.githubLookups ? environment_.githubLookups->isAllowed() : false;
    live_.pushRelay = config.pushRelay;
    live_.velmorEnabled = config.velmor.has_value();
    live_.attachmentRetentionDays = config.attachmentRetentionDays;
    live_.keepAwakeMode = config.keepAwakeMode;
    live_.notificationPreferences = config.notificationPreferences;
}

HostSettingsService::SavedValues HostSettingsService::savedValues() const {
    SavedValues saved;
    auto file = HostSettingsFile::read(directory_);
    if (!file) {
        saved.values = live_;
        saved.values.notificationPreferences = saved.values.notificationPreferences.sanitized();
        return saved;
    }
    saved.readable = true;
    saved.namesGitHubLookups = file->githubLookups.has_value();
    Live& v = saved.values;
    v.hostName = file->hostName.value_or(defaultHostName_);
    v.pushEnabled = file->pushEnabled.value_or(false);
    v.pushDone = file->pushDone.value_or(false);
    v.pushPreview = file->pushPreview.value_or(true);
    v.pushLimits = file->pushLimits.value_or(false);
    v.pushCI = file->pushCI.value_or(true);
    v.agentSessionSearch = file->agentSessionSearch.value_or(false);
    v.githubLookups = file->githubLookups.value_or(false);
    v.pushRelay = file->pushRelay.value_or(false);
    v.velmorEnabled = file->velmor && file->velmor->enabled.value_or(false);
    v.attachmentRetentionDays = HostConfig::retentionDays(file->attachmentRetentionDays);
    v.keepAwakeMode = file->keepAwakeMode ? fromRawValue<KeepAwakeMode>(*file->keepAwakeMode).value_or(KeepAwakeMode::off)
                                          : KeepAwakeMode::off;
    v.notificationPreferences = file->notificationPreferences.value_or(NotificationPreferences::defaults()).sanitized();
    return saved;
}

asio::awaitable<std::vector<PairedDeviceInfo>> HostSettingsService::deviceRows(std::string deviceId) {
    std::vector<PairedDeviceInfo> rows;
    if (!services_.devices) co_return rows;
    std::vector<DeviceRecord> records;
    auto devices = services_.devices;
    auto listing = devices->onQueue([&records, devices] { records = devices->list(); });
    co_await std::move(listing);
    for (const auto& record : records) {
        rows.push_back(PairedDeviceInfo{record.id, text::prefixGraphemes(record.name, deviceNameCharacters),
                                        record.pairedAt, record.pushToken.has_value() || record.pushRelay.has_value(),
                                        record.id == deviceId});
    }
    co_return rows;
}

asio::awaitable<HostSettings> HostSettingsService::snapshot(std::string deviceId) {
    auto op = onStrand([this, deviceId = std::move(deviceId)]() -> asio::awaitable<HostSettings> {
        const SavedValues saved = savedValues();
        const Live& v = saved.values;

        HostSettings settings;
        for (std::string_view key : HostSettingKey::all) {
            if (std::find(std::begin(restartKeys), std::end(restartKeys), key) == std::end(restartKeys)) continue;
            bool differs = false;
            if (key == HostSettingKey::pushEnabled) differs = v.pushEnabled != live_.pushEnabled;
            else if (key == HostSettingKey::pushRelay) differs = v.pushRelay != live_.pushRelay;
            else if (key == HostSettingKey::velmorEnabled) differs = v.velmorEnabled != live_.velmorEnabled;
            else differs = v.agentSessionSearch != live_.agentSessionSearch;
            if (differs) settings.restartPending.emplace_back(key);
        }

        auto listing = deviceRows(deviceId);
        settings.devices = co_await std::move(listing);

        if (environment_.githubLookups) {
            settings.githubLookups = v.githubLookups;
            settings.githubLookupsUndecided = environment_.githubCLI && saved.readable && !saved.namesGitHubLookups;
        }

        auto listingTools = tools(v.velmorEnabled);
        settings.tools = co_await std::move(listingTools);
        settings.asOf = now_();
        settings.pushDirectAvailable = environment_.apnsKeysPresent ? environment_.apnsKeysPresent() : std::nullopt;
        if (environment_.machine) {
            std::optional<bool> lookups;
            if (environment_.githubLookups) lookups = environment_.githubLookups->isAllowed();
            auto detecting = environment_.machine(lookups);
            settings.machine = co_await std::move(detecting);
        }

        settings.hostName = v.hostName;
        settings.pushEnabled = v.pushEnabled;
        settings.pushDone = v.pushDone;
        settings.pushPreview = v.pushPreview;
        settings.pushLimits = v.pushLimits;
        settings.pushCI = v.pushCI;
        settings.pushRelay = v.pushRelay;
        settings.velmorEnabled = v.velmorEnabled;
        settings.attachmentRetentionDays = v.attachmentRetentionDays;
        settings.keepAwakeMode = v.keepAwakeMode;
        settings.notificationPreferences = v.notificationPreferences;
        if (supportsSearch_) settings.agentSessionSearch = v.agentSessionSearch;
        settings.liveActivityAvailable = live_.pushEnabled && !live_.pushRelay;
        settings.canRestart = canRestart();
        co_return settings;
    });
    co_return co_await std::move(op);
}

void HostSettingsService::applyStringChange(const std::string& key, const std::string& value) {
    if (key == HostSettingKey::hostName) {
        live_.hostName = value;
    } else if (key == HostSettingKey::attachmentRetentionDays) {
        if (auto days = parseSignedDecimal(value)) live_.attachmentRetentionDays = *days;
    } else if (key == HostSettingKey::keepAwakeMode) {
        if (auto mode = fromRawValue<KeepAwakeMode>(value)) live_.keepAwakeMode = *mode;
    } else if (key == HostSettingKey::notificationPreferences) {
        if (auto preferences = NotificationPreferences::validateSettingValue(value))
            live_.notificationPreferences = std::move(*preferences);
    }
}

asio::awaitable<std::expected<std::vector<std::string>, HostSettingsFailure>> HostSettingsService::update(
    std::vector<SettingChange> changes) {
    using Result = std::expected<std::vector<std::string>, HostSettingsFailure>;
    auto op = onStrand([this, changes = std::move(changes)]() -> asio::awaitable<Result> {
        auto valid = HostSettingsFile::validate(changes);
        if (!valid) co_return std::unexpected(HostSettingsFailure{valid.error()});
        auto written = HostSettingsFile::write(*valid, directory_);
        if (!written) {
            if (const auto* refusal = std::get_if<HostSettingsFile::Refusal>(&written.error()))
                co_return std::unexpected(HostSettingsFailure{*refusal});
            co_return std::unexpected(
                HostSettingsFailure{HostSettingsFailure::Other{HostSettingsFile::message(written.error())}});
        }
        for (const auto& change : *valid) {
            if (const auto* text = std::get_if<SettingValueString>(&change.value)) {
                applyStringChange(change.key, text->_0);
                continue;
            }
            const bool value = std::get<SettingValueBool>(change.value)._0;
            if (change.key == HostSettingKey::pushDone) live_.pushDone = value;
            else if (change.key == HostSettingKey::pushPreview) live_.pushPreview = value;
            else if (change.key == HostSettingKey::pushLimits) live_.pushLimits = value;
            else if (change.key == HostSettingKey::pushCI) live_.pushCI = value;
            else if (change.key == HostSettingKey::pushEnabled) {
                if (services_.push) live_.pushEnabled = value;
            } else if (change.key == HostSettingKey::githubLookups && environment_.githubLookups) {
                live_.githubLookups = value;
                auto switching = environment_.githubLookups->set(value);
                co_await std::move(switching);
            }
        }
        auto applying = applyLive();
        co_await std::move(applying);
        std::vector<std::string> keys;
        for (const auto& change : *valid) keys.push_back(change.key);
        co_return keys;
    });
    co_return co_await std::move(op);
}

asio::awaitable<void> HostSettingsService::applyLive() {
    const Live values = live_;
    if (services_.attachments) {
        auto op = services_.attachments->setRetention(values.attachmentRetentionDays);
        co_await std::move(op);
    }
    if (services_.hostStatus) {
        auto op = services_.hostStatus->setHostName(values.hostName);
        co_await std::move(op);
    }
    if (services_.keepAwake) {
        auto op = services_.keepAwake->setMode(values.keepAwakeMode);
        co_await std::move(op);
    }
    if (services_.push) {
        auto configuring = services_.push->configure(
            PushSwitches{values.hostName, values.pushDone, values.pushPreview, values.pushEnabled, values.pushCI});
        co_await std::move(configuring);
        auto preferring = services_.push->setNotificationPreferences(values.notificationPreferences);
        co_await std::move(preferring);
    }
    if (services_.limitPush) {
        auto op = services_.limitPush->configure(values.hostName, values.pushPreview,
                                                 values.pushEnabled && values.pushLimits);
        co_await std::move(op);
    }
}

asio::awaitable<void> HostSettingsService::adoptResolvedDefault(std::string name) {
    auto op = onStrand([this, name = std::move(name)]() -> asio::awaitable<void> {
        std::string previous = std::exchange(defaultHostName_, name);
        auto file = HostSettingsFile::read(directory_);
        if (file && file->hostName) co_return;
        if (live_.hostName == previous && name != previous) {
            live_.hostName = name;
            auto applying = applyLive();
            co_await std::move(applying);
        }
    });
    co_await std::move(op);
}

asio::awaitable<std::expected<void, HostSettingsFailure>> HostSettingsService::scheduleRestart(
    std::string requestedBy, DurationClock::Duration after) {
    using Result = std::expected<void, HostSettingsFailure>;
    auto op = onStrand([this, requestedBy = std::move(requestedBy), after]() -> asio::awaitable<Result> {
        if (!environment_.restart)
            co_return std::unexpected(HostSettingsFailure{WireError(
                WireErrorCode::notSupported, "This nuvik-host does not run as a service. Restart it on the Mac.")});
        if (restartScheduled_) co_return Result{};
        restartScheduled_ = true;
        auto self = shared_from_this();
        asio::co_spawn(
            strand_,
            [self, requestedBy, after]() -> asio::awaitable<void> {
                auto clock = self->clock_;
                auto sleeping = clock->sleepUntil(clock->now() + after);
                co_await std::move(sleeping);
                bool paired = false;
                if (auto devices = self->services_.devices) {
                    auto asking = devices->onQueue([&paired, devices, requestedBy] { paired = devices->contains(requestedBy); });
                    co_await std::move(asking);
                }
                if (!paired) {
                    self->restartScheduled_ = false;
                    co_return;
                }
                auto restarting = self->environment_.restart();
                co_await std::move(restarting);
            },
            asio::detached);
        co_return Result{};
    });
    co_return co_await std::move(op);
}

asio::awaitable<std::expected<bool, HostSettingsFailure>> HostSettingsService::revoke(std::string deviceId) {
    using Result = std::expected<bool, HostSettingsFailure>;
    auto op = onStrand([this, deviceId = std::move(deviceId)]() -> asio::awaitable<Result> {
        auto devices = services_.devices;
        if (!devices) co_return false;
        std::optional<PushRelayRegistration> registration;
        std::optional<std::expected<bool, DeviceStoreFailure>> revoked;
        auto revoking = devices->onQueue([&] {
            for (const auto& record : devices->list())
                if (record.id == deviceId) registration = record.pushRelay;
            revoked = devices->revoke(deviceId);
        });
        co_await std::move(revoking);
        if (!*revoked) co_return std::unexpected(HostSettingsFailure{HostSettingsFailure::Other{revoked->error().message}});
        const bool removed = **revoked;
        if (removed && registration && services_.relay) {
            auto unregistering = services_.relay->unregister(*registration);
            (void)co_await std::move(unregistering);
        }
        co_return removed;
    });
    co_return co_await std::move(op);
}

std::string HostSettingsService::diagnostic(const HostSettingsFailure& failure) {
    return std::visit(
        [](const auto& reason) -> std::string {
            using T = std::decay_t<decltype(reason)>;
            if constexpr (std::is_same_v<T, WireError>) return reason.message;
            else if constexpr (std::is_same_v<T, HostSettingsFile::Refusal>) return reason.message();
            else if constexpr (std::is_same_v<T, HookInstallError>) return reason.message();
            else return reason.diagnostic;
        },
        failure.reason);
}

asio::awaitable<HostSettingsService::Live> HostSettingsService::live() {
    auto op = onStrand([this]() -> asio::awaitable<Live> { co_return live_; });
    co_return co_await std::move(op);
}

}  // namespace nuvik::host
