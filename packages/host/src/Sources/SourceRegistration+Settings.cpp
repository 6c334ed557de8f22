// The settings environment and the tool probes behind the settings screen.
#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>

#include "Platform/SecureFile.hpp"
#include "Sources/SourceRegistration.hpp"

namespace nuvik::host {
namespace fs = std::filesystem;

std::string_view message(SettingsEnvironmentError error) {
    switch (error) {
        case SettingsEnvironmentError::unavailable: return "The host's own executable could not be found.";
    }
    return "The host's own executable could not be found.";
}

namespace SourceRegistration {
namespace {

DetectedTool terminalRow(std::string id, std::string name, DetectedTool::State state,
                         std::optional<std::string> hint) {
    return DetectedTool{std::move(id), std::move(name), DetectedTool::Kind::terminal, state, std::move(hint)};
}

std::size_t discardBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

boost::asio::awaitable<std::vector<DetectedTool>> terminalTools(std::vector<SourceProbe> probes,
                                                                std::vector<std::string> active) {
    std::vector<DetectedTool> rows;
    for (auto& probe : probes) {
        std::string name = probe.name.value_or(probe.id);
        if (std::find(active.begin(), active.end(), probe.id) != active.end()) {
            rows.push_back(terminalRow(probe.id, std::move(name), DetectedTool::State::connected, std::nullopt));
            continue;
        }
        // No co_await inside a conditional expression: GCC 12 miscompiles its temporaries.
        SourceProbe::Status status = SourceProbe::Status::inactive();
        if (probe.check) status = co_await probe.check();
        if (status.kind == SourceProbe::Status::Kind::needsSetup) {
            rows.push_back(terminalRow(probe.id, std::move(name), DetectedTool::State::needsOptIn, status.message));
        } else if (probe.isInstalled && probe.isInstalled()) {
            rows.push_back(terminalRow(probe.id, std::move(name), DetectedTool::State::available, probe.hint));
        }
    }
    co_return rows;
}

std::vector<DetectedTool> fixtureTerminals(const std::vector<std::string>& active) {
    std::vector<DetectedTool> rows;
    for (const auto& id : active)
        rows.push_back(terminalRow(id, id == "fixture-revov" ? "revov (fixture)" : "zmx (fixture)",
                                   DetectedTool::State::connected, std::nullopt));
    rows.push_back(terminalRow("tmux", "tmux", DetectedTool::State::available, "Start tmux and Nuvik picks it up."));
    rows.push_back(terminalRow("kitty", "kitty", DetectedTool::State::needsOptIn,
                               "Turn on allow_remote_control in kitty.conf."));
    return rows;
}

const std::vector<DetectedTool>& fixtureMachine() {
    static const std::vector<DetectedTool> rows{
        {"tailscale", "Tailscale", DetectedTool::Kind::network, DetectedTool::State::connected, std::nullopt},
        {"gh", "GitHub CLI", DetectedTool::Kind::developerTool, DetectedTool::State::off,
         "Turn on GitHub lookups to see pull requests and CI."},
        {"opencode", "OpenCode", DetectedTool::Kind::agent, DetectedTool::State::notInstalled,
         "Not found on this Mac. Install OpenCode to start it from the phone."},
    };
    return rows;
}

fs::path fixtureHome(const fs::path& dataDirectory) {
    fs::path home = dataDirectory / "fixture-home";
    (void)SecureFile::ensureDirectory(home / ".claude");
    (void)SecureFile::ensureDirectory(home / ".codex");
    fs::path settings = home / ".claude" / "settings.json";
    struct stat info{};
    if (::lstat(settings.c_str(), &info) != 0 && errno == ENOENT)
        (void)SecureFile::write(
            R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "say done"}]}]}})"
            "\n",
            settings);
    return home;
}

bool daemonAnswersBlocking(const std::string& baseURL) {
    std::string url = baseURL;
    if (url.empty() || url.back() != '/') url += '/';
    url += "status";
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return false;
    // A fresh handle per call: no shared cookies, cache or credentials.
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 1000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_perform(curl);
    // Any status line counts, even when the body then ran past the time-out.
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(curl);
    return code > 0;
}

boost::asio::awaitable<bool> daemonAnswers(std::string baseURL, boost::asio::any_io_executor blocking) {
    auto home = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(blocking, boost::asio::use_awaitable);
    bool answered = daemonAnswersBlocking(baseURL);
    co_await boost::asio::post(home, boost::asio::use_awaitable);
    co_return answered;
}

std::expected<HostSettingsEnvironment, SettingsEnvironmentError> settingsEnvironment(
    const HostConfig& config, bool fixtures, HostSettingsEnvironment::Restart restart) {
    auto executable = PlatformProcess::currentExecutablePath();
    if (!executable) return std::unexpected(SettingsEnvironmentError::unavailable);
    HostSettingsEnvironment environment;
    environment.executablePath = executable->string();
    environment.restart = std::move(restart);
    if (fixtures) {
        environment.home = fixtureHome(config.dataDirectory);
        environment.terminals = [](std::vector<std::string> active) -> boost::asio::awaitable<std::vector<DetectedTool>> {
            co_return fixtureTerminals(active);
        };
        environment.velmorReachable = []() -> boost::asio::awaitable<bool> { co_return true; };
        environment.machine = [](std::optional<bool>) -> boost::asio::awaitable<std::vector<DetectedTool>> {
            co_return fixtureMachine();
        };
        return environment;
    }
    environment.terminals = [list = probes(config)](std::vector<std::string> active) {
        return terminalTools(list, std::move(active));
    };
    environment.home = homeDirectory(PlatformProcess::environment());
    environment.githubCLI = githubCLIPath().has_value();
    return environment;
}

}  // namespace SourceRegistration
}  // namespace nuvik::host
