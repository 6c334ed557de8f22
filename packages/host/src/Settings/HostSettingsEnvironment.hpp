#pragma once
// What the live settings service is handed at start-up: values and the probe
// actions it calls to describe the machine. Each action owns its copies.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "nuvik/settings/DetectedTool.hpp"

namespace nuvik::host {

class GitHubLookups;

struct HostSettingsEnvironment {
    using Terminals = std::function<boost::asio::awaitable<std::vector<DetectedTool>>(std::vector<std::string> active)>;
    using Reachable = std::function<boost::asio::awaitable<bool>()>;
    using Restart = std::function<boost::asio::awaitable<void>()>;
    using KeysPresent = std::function<std::optional<bool>()>;
    using Machine = std::function<boost::asio::awaitable<std::vector<DetectedTool>>(std::optional<bool> lookups)>;

    std::filesystem::path home;
    std::string executablePath;
    Terminals terminals;
    Reachable velmorReachable;  // empty while the earnings daemon's location is not known here
    Restart restart;            // empty: the host cannot restart itself
    bool githubCLI = false;
    std::shared_ptr<GitHubLookups> githubLookups;
    KeysPresent apnsKeysPresent = [] { return std::optional<bool>{}; };
    Machine machine;
};

}  // namespace nuvik::host
