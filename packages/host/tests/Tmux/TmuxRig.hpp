#pragma once
// A private tmux server under a temporary folder and a tmux source that
// talks to it through the real command runner, recording every run.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Discovery/DiscoveryCoverage.hpp"
#include "Process/CommandRunner.hpp"
#include "Tmux/TmuxSource.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host::testing {

// The real runner, with a record of the runs and a way to make ps fail
// (an incomplete process snapshot).
class RecordingRunner final : public CommandRunner {
public:
    std::atomic<bool> failPs{false};

    boost::asio::awaitable<CommandOutcome> run(CommandRequest request) override {
        std::string line = commandName(request.executable);
        for (const auto& argument : request.arguments) line += " " + argument;
        runs_.add(line);
        if (failPs && commandName(request.executable) == "ps" && request.arguments.front() == "-axo")
            co_return CommandResult{1, "", "", false};
        auto running = real_.run(std::move(request));
        auto outcome = co_await std::move(running);
        co_return outcome;
    }
    std::vector<std::string> runs() const { return runs_.events(); }
    // The tmux runs (without the "-u -S socket" prefix).
    std::vector<std::string> tmuxRuns() const {
        std::vector<std::string> list;
        for (const auto& run : runs_.events()) {
            if (!run.starts_with("tmux ")) continue;
            // "tmux -u -S <socket> ..."
            auto at = run.find(' ', run.find("-S ") + 3);
            list.push_back(at == std::string::npos ? "" : run.substr(at + 1));
        }
        return list;
    }
    void clear() { runs_.clear(); }

private:
    ProcessCommandRunner real_;
    EventLog runs_;
};

class TmuxRig {
public:
    IoPool pool;
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    std::shared_ptr<std::atomic<std::int64_t>> clock = std::make_shared<std::atomic<std::int64_t>>(0);

    TmuxRig() : root_(std::filesystem::canonical(folder_.path())), socket_((root_ / "s").string()) {
        std::filesystem::create_directory(root_ / "bin");
    }
    ~TmuxRig() { tmux({"kill-server"}); }
    TmuxRig(const TmuxRig&) = delete;
    TmuxRig& operator=(const TmuxRig&) = delete;

    const std::filesystem::path& root() const { return root_; }
    const std::string& socket() const { return socket_; }
    Date at(std::int64_t seconds) const { return Date{} + std::chrono::seconds(1'800'000'000 + seconds); }

    // Standard output of a tmux command on the rig's server; nothing when it failed.
    std::optional<std::string> tmux(const std::vector<std::string>& arguments, const std::string& socket = {}) {
        std::vector<std::string> argv = {"-u", "-f", "/dev/null", "-S", socket.empty() ? socket_ : socket};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess child("/usr/bin/tmux", "tmux", argv,
                           {{"PATH", "/usr/bin:/bin"}, {"SHELL", "/bin/sh"}, {"TERM", "xterm"},
                            {"HOME", root_.string()}, {"LANG", "C.UTF-8"}});
        auto done = child.wait(std::chrono::seconds(10));
        if (!done || done->status != 0) return std::nullopt;
        return done->out;
    }
    // Starts a session running `command` (through sh); the new pane's id.
    std::string session(const std::string& name, const std::string& command, const std::string& socket = {}) {
        auto out = tmux({"new-session", "-d", "-P", "-F", "#{pane_id}", "-s", name, "-x", "100", "-y", "30", "-c",
                         root_.string(), command},
                        socket);
        std::string id = out.value_or("");
        while (!id.empty() && id.back() == '\n') id.pop_back();
        return id;
    }
    // A copy of sleep named like an agent, so its process reads as that agent.
    std::string fakeAgent(const std::string& name) {
        const auto path = root_ / "bin" / name;
        std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }
    std::string capture(const std::string& pane) { return tmux({"capture-pane", "-p", "-t", pane}).value_or(""); }

    TmuxSource::Configuration configuration(bool includeShellSessions = true) const {
        TmuxSource::Configuration c("/usr/bin/tmux", [socket = socket_] { return std::vector<std::string>{socket}; },
                                    includeShellSessions, std::chrono::milliseconds(150));
        auto seconds = clock;
        c.now = [this, seconds] { return at(seconds->load()); };
        return c;
    }
    std::shared_ptr<TmuxSource> source(TmuxSource::Configuration c, AgentAdapters adapters = {}) {
        return std::make_shared<TmuxSource>(std::move(c), runner, std::move(adapters));
    }
    std::shared_ptr<TmuxSource> source(bool includeShellSessions = true, AgentAdapters adapters = {}) {
        return source(configuration(includeShellSessions), std::move(adapters));
    }
    RegistryDiscovery discover(const std::shared_ptr<TmuxSource>& source, DiscoveryCoverage* coverage = nullptr) {
        return pool.run([source, coverage]() -> boost::asio::awaitable<RegistryDiscovery> {
            DiscoveryCoverage local;
            auto passing = source->discoverWithCoverage(coverage ? *coverage : local);
            auto pass = co_await std::move(passing);
            co_return pass.value();
        });
    }

private:
    TemporaryDirectory folder_;
    std::filesystem::path root_;
    std::string socket_;
};

inline const SessionSummary* rowOf(const std::vector<SessionSummary>& rows, const std::string& id) {
    for (const auto& row : rows)
        if (row.id == id) return &row;
    return nullptr;
}

}  // namespace nuvik::host::testing
