#pragma once
// Which agents can be started here, from which executable, with which models
// and efforts. An agent counts as installed only when its own help text
// shows the flags a configured start uses, and only while the executable is
// still the very file that was checked.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/PlatformProcess.hpp"
#include "Process/CommandRunner.hpp"
#include "nuvik/start/StartAgent.hpp"
#include "nuvik/start/StartSettings.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

class StartModelCatalog {
public:
    // Callable from any thread.
    using Locate = std::function<std::optional<std::string>(StartAgent)>;

    static constexpr std::chrono::seconds helpTimeout{3};
    static constexpr std::size_t maxHelpBytes = 65'536;
    static constexpr std::size_t maxModelCacheBytes = 2'097'152;

    // One checked executable: its resolved path and the file's identity,
    // size and modification time at the check.
    struct Installation {
        std::string path;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;

        // None without a path, or when the file cannot be examined.
        static std::optional<Installation> read(const std::optional<std::string>& path);
        bool operator==(const Installation&) const = default;
    };

    // An empty `locate` finds executables in the process environment; an
    // empty `runner` runs the help probes with the host's process runner.
    explicit StartModelCatalog(Locate locate = {}, std::shared_ptr<CommandRunner> runner = {},
                               Environment environment = PlatformProcess::environment());

    // claude and codex only in the default tool folders; opencode in PATH first.
    static std::optional<std::string> findExecutable(StartAgent agent, const Environment& environment);
    static bool recognizes(std::string_view help, StartAgent agent);
    static std::vector<StartModelOption> codexOptions(std::string_view bytes);

    // Runs each agent's help and keeps the agents it recognises.
    boost::asio::awaitable<void> detect();
    // The program to run. An unconfigured claude or codex start runs what
    // is found now; anything else needs the checked file unchanged.
    std::expected<std::string, WireError> launchExecutable(StartAgent agent, bool configured) const;
    std::vector<StartModelOption> options(StartAgent agent, bool fixtures) const;
    // The stored installation, when `executable` is still that file.
    std::optional<Installation> verifiedInstallation(StartAgent agent,
                                                     const std::optional<std::string>& executable) const;

    std::optional<std::string> locate(StartAgent agent) const { return locate_(agent); }
    const std::map<StartAgent, Installation>& installations() const { return installations_; }

private:
    Locate locate_;
    std::shared_ptr<CommandRunner> runner_;
    Environment environment_;
    std::map<StartAgent, Installation> installations_;
};

}  // namespace nuvik::host
