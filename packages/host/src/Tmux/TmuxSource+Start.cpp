#include <charconv>
#include <filesystem>

#include "Start/TerminalStart.hpp"
#include "Tmux/TmuxParsers.hpp"
#include "Tmux/TmuxSource.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

std::vector<std::string> tabFields(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\t', start);
        fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fields;
}

// Decimal digits with an optional sign that fit an Int32.
std::optional<std::int32_t> int32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// tmux expands formats in the folder of -c, and "#(...)" there would run a
// command: "##" stands for a plain "#".
std::string literalFormat(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '#') out += '#';
    }
    return out;
}

}  // namespace

asio::awaitable<SourceResult<std::string>> TmuxSource::start(AgentLaunch launch, std::string targetId) {
    auto listing = startTargets(launch.cwd);
    auto targets = co_await std::move(listing);
    if (!targets) co_return std::unexpected(std::move(targets.error()));
    if (auto offered = TerminalStart::requireTarget(targetId, *targets); !offered)
        co_return std::unexpected(std::move(offered.error()));
    // tmux starts the window elsewhere, without a word, when the folder is gone.
    std::error_code missing;
    if (!std::filesystem::is_directory(launch.cwd, missing))
        co_return std::unexpected(SourceFailure(WireError(WireErrorCode::refused, "That folder no longer exists.")));

    const bool withModel = launch.settings.model.has_value();
    std::vector<std::string> arguments = {"-S", targetId, "new-window", "-d", "-P", "-F",
                                          withModel ? "#{pane_id}\t#{pane_pid}" : "#{pane_id}",
                                          "-c", literalFormat(launch.cwd), "--"};
    // A command of one word goes to "sh -c" in tmux; with more words it is
    // executed as it is, so a lone program never meets a shell's parsing.
    if (launch.arguments.empty()) {
        arguments.insert(arguments.end(), {"/bin/sh", "-c", "exec \"$0\""});
    }
    arguments.push_back(launch.executable);
    arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());

    CommandRequest request(configuration_.tmuxPath, std::move(arguments), std::nullopt, commandTimeout,
                           maxStartOutputBytes);
    auto running = TerminalStart::run(std::move(request), runner_);
    auto output = co_await std::move(running);
    if (!output) co_return std::unexpected(std::move(output.error()));

    const auto fields = tabFields(*output);
    if (fields.empty() || !TmuxParsers::isPaneID(fields.front()))
        co_return std::unexpected(SourceFailure(SourceError::commandFailed("tmux returned no pane")));
    const std::string id = sessionID(targetId, fields.front());

    if (withModel && fields.size() == 2) {
        if (auto pid = int32(fields[1]); pid && *pid >= 1) {
            ConfiguredPane pane;
            pane.socket = targetId;
            pane.pid = *pid;
            pane.agent = std::string(rawValue(launch.agent));
            pane.model.name = launch.settings.model;
            pane.model.effort = launch.settings.effort;
            std::lock_guard lock(mutex_);
            configuredPanes_[id] = std::move(pane);
        }
    }
    co_return id;
}

std::map<std::string, TmuxSource::ConfiguredPane> TmuxSource::configuredPanes() const {
    std::lock_guard lock(mutex_);
    return configuredPanes_;
}

void TmuxSource::applyConfiguredModels(std::vector<SessionSummary>& rows, const std::map<std::string, Record>& records,
                                       const std::map<std::string, ConfiguredPane>& tracking) {
    std::lock_guard lock(mutex_);
    for (const auto& [id, tracked] : tracking) {
        // A start replaced or removed it while the pass ran: the next pass decides.
        auto current = configuredPanes_.find(id);
        if (current == configuredPanes_.end() || current->second != tracked) continue;
        const auto record = records.find(id);
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const SessionSummary& r) { return r.id == id; });
        if (record == records.end() || record->second.socket != tracked.socket ||
            record->second.pane.pid != tracked.pid || row == rows.end()) {
            configuredPanes_.erase(current);
            continue;
        }
        const auto& match = record->second.match;
        const bool keep = row->agent == tracked.agent && !row->model && match.agent && match.foregroundPid &&
                          (!tracked.agentPID || tracked.agentPID == match.foregroundPid) &&
                          (!tracked.conversation || (row->agentSessionID && row->agentSessionID == tracked.conversation));
        if (!keep) {
            configuredPanes_.erase(current);
            continue;
        }
        current->second.agentPID = match.foregroundPid;
        current->second.conversation = row->agentSessionID;
        row->model = current->second.model;
    }
}

}  // namespace nuvik::host
