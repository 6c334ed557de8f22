#pragma once
// The settings screen of a paired device: the snapshot it shows, the changes
// it sends (written to config.json first, then applied to the running
// services where they can take them, else pending a restart), the restart,
// the revocation of devices, reviewed hook plans and the tool rows.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "Devices/DeviceStoreFailure.hpp"
#include "Hooks/HookFileEditor.hpp"
#include "Hooks/HookInstallError.hpp"
#include "KeepAwake/DurationClock.hpp"
#include "Settings/HostSettingsEnvironment.hpp"
#include "Settings/HostSettingsFile.hpp"
#include "Settings/SettingsTargets.hpp"
#include "nuvik/settings/DetectedTool.hpp"
#include "nuvik/settings/HostSettings.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

struct HostConfig;
struct LocalHostNames;
class SessionRegistry;
class DeviceStore;
class HostStatusSource;
class KeepAwakeController;

// Why a settings operation did not happen. `other` carries a diagnostic that
// never reaches a client.
struct HostSettingsFailure {
    struct Other {
        std::string diagnostic;
        bool operator==(const Other&) const = default;
    };
    std::variant<WireError, HostSettingsFile::Refusal, HookInstallError, Other> reason;
    bool operator==(const HostSettingsFailure&) const = default;
};

class HostSettingsService : public std::enable_shared_from_this<HostSettingsService> {
public:
    using Now = std::function<Date()>;

    // The values in effect in the running process; the same record carries
    // the values saved in config.json.
    struct Live {
        std::string hostName;
        bool pushEnabled = false, pushDone = false, pushPreview = true, pushLimits = false, pushCI = true,
             agentSessionSearch = false, githubLookups = false, pushRelay = false, velmorEnabled = false;
        std::int64_t attachmentRetentionDays = 7;
        KeepAwakeMode keepAwakeMode = KeepAwakeMode::off;
        NotificationPreferences notificationPreferences;
        bool operator==(const Live&) const = default;
    };

    struct StoredPlan {
        HookPlan plan;
        std::map<std::string, std::string> fingerprints;  // agent to file fingerprint
    };

    // The running services a change reaches; absent ones are skipped.
    struct Services {
        std::shared_ptr<SessionRegistry> registry;
        std::shared_ptr<DeviceStore> devices;
        std::shared_ptr<HostStatusSource> hostStatus;
        std::shared_ptr<KeepAwakeController> keepAwake;
        std::shared_ptr<SettingsPushTarget> push;  // only when push runs
        std::shared_ptr<SettingsUsageLimitTarget> limitPush;
        std::shared_ptr<SettingsRetentionTarget> attachments;
        std::shared_ptr<SettingsRelayTarget> relay;
    };

    static constexpr std::chrono::seconds planLifetime{300};
    static constexpr int permissionTimeout = 130;
    static constexpr int eventTimeout = 5;
    static constexpr std::size_t deviceNameCharacters = 64;

    // `defaultHostName` absent: from `names` and the remembered name of the
    // data directory. `now` empty: the system clock. `clock` measures the
    // restart delay.
    static std::shared_ptr<HostSettingsService> make(boost::asio::any_io_executor executor, const HostConfig& config,
                                                     HostSettingsEnvironment environment, Services services,
                                                     std::shared_ptr<DurationClock> clock,
                                                     std::optional<std::string> defaultHostName,
                                                     const LocalHostNames& names, Now now = {});
    HostSettingsService(boost::asio::any_io_executor executor, const HostConfig& config,
                        HostSettingsEnvironment environment, Services services, std::shared_ptr<DurationClock> clock,
                        std::string defaultHostName, Now now);

    boost::asio::awaitable<HostSettings> snapshot(std::string deviceId);
    // The keys of the accepted changes, in the order given.
    boost::asio::awaitable<std::expected<std::vector<std::string>, HostSettingsFailure>> update(
        std::vector<SettingChange> changes);
    boost::asio::awaitable<void> adoptResolvedDefault(std::string name);
    bool canRestart() const { return static_cast<bool>(environment_.restart); }
    // Returns at once; the restart follows `after` later if the device is
    // still paired then. At most one restart is ever pending.
    boost::asio::awaitable<std::expected<void, HostSettingsFailure>> scheduleRestart(std::string requestedBy,
                                                                                   DurationClock::Duration after);
    // Whether a paired device was removed.
    boost::asio::awaitable<std::expected<bool, HostSettingsFailure>> revoke(std::string deviceId);

    // Hook plans: made without writing, applied once, before they expire and
    // only while the files are as they were.
    boost::asio::awaitable<std::expected<HookPlan, HostSettingsFailure>> plan(HookPlan::Action action);
    boost::asio::awaitable<std::optional<StoredPlan>> pendingPlan(std::string planId);
    boost::asio::awaitable<std::expected<HookPlan, HostSettingsFailure>> apply(std::string planId);

    // The hooks rows, the terminal rows and the Velmor row.
    boost::asio::awaitable<std::vector<DetectedTool>> tools(bool velmorEnabled);

    boost::asio::awaitable<Live> live();

    // One line for the host's own log or command line.
    static std::string diagnostic(const HostSettingsFailure& failure);

    static constexpr const char* agents[] = {"claude", "codex"};
    // "yyyyMMdd-HHmmss" in the local time zone.
    static std::string stamp(Date date);

private:
    struct SavedValues {
        Live values;
        bool readable = false;
        bool namesGitHubLookups = false;
    };

    template <class F> auto onStrand(F f);
    SavedValues savedValues() const;
    boost::asio::awaitable<void> applyLive();
    void applyStringChange(const std::string& key, const std::string& value);
    boost::asio::awaitable<std::vector<PairedDeviceInfo>> deviceRows(std::string deviceId);

    std::filesystem::path agentFolder(std::string_view agent) const;
    std::filesystem::path hooksPath(std::string_view agent) const;
    HookFileEditor editor(std::string_view agent) const;
    std::expected<HookFilePlan, HookInstallError> filePlan(std::string_view agent, bool install) const;
    std::string displayed(const std::filesystem::path& path) const;
    std::expected<HookPlan, HostSettingsFailure> makePlan(HookPlan::Action action);
    std::expected<HookPlan, HostSettingsFailure> applyPlan(const std::string& planId);
    DetectedTool hookTool(std::string_view agent) const;
    boost::asio::awaitable<DetectedTool> velmorTool(bool enabled);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::filesystem::path directory_;
    bool supportsSearch_ = true;
    std::string defaultHostName_;
    HostSettingsEnvironment environment_;
    Services services_;
    std::shared_ptr<DurationClock> clock_;
    Now now_;
    bool restartScheduled_ = false;
    Live live_;
    std::map<std::string, StoredPlan> plans_;
};

}  // namespace nuvik::host
