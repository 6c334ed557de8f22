#pragma once
// The tools of this machine that make the host more useful (Tailscale, the
// GitHub command line, OpenCode), each as one row of the settings screen.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/PlatformProcess.hpp"
#include "nuvik/settings/DetectedTool.hpp"

namespace nuvik::host {

class CommandRunner;

class MachineTools {
public:
    // The executable of a tool by name; none when it is not installed.
    using Locate = std::function<std::optional<std::filesystem::path>(std::string_view name)>;

    static constexpr std::size_t tailscaleOutputLimit = 262'144;

    MachineTools(std::shared_ptr<CommandRunner> runner, Locate locate);

    // Tailscale, gh, OpenCode, in this order. Never fails: a failure is a row.
    boost::asio::awaitable<std::vector<DetectedTool>> detect(std::optional<bool> githubLookups) const;
    boost::asio::awaitable<DetectedTool> tailscale() const;
    DetectedTool githubCLI(std::optional<bool> lookups) const;
    DetectedTool opencode() const;

    // Finds "tailscale", "gh" and "opencode" in the folders of PATH, then in
    // the usual tool folders under `home`; any other name is never found.
    static Locate finder(const Environment& environment);

private:
    std::shared_ptr<CommandRunner> runner_;
    Locate locate_;
};

}  // namespace nuvik::host
