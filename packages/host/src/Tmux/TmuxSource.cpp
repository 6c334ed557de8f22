#include "Tmux/TmuxSource.hpp"

#include <utility>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <sys/stat.h>

#include "Git/WorktreeResolver.hpp"
#include "Sockets/UnixSocket.hpp"
#include "Tmux/TmuxPaneLocks.hpp"
#include "Tmux/TmuxParsers.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

TmuxSource::Configuration::Configuration(std::string tmuxPath_, Sockets sockets_, bool includeShellSessions_,
                                         std::chrono::nanoseconds enterDelay_)
    : tmuxPath(std::move(tmuxPath_)),
      sockets(std::move(sockets_)),
      includeShellSessions(includeShellSessions_),
      enterDelay(enterDelay_) {
    if (!sockets) {
        sockets = [environment = PlatformProcess::environment(), uid = ::getuid()] {
            return defaultSockets(environment, uid);
        };
    }
}

std::vector<std::string> TmuxSource::Configuration::defaultSockets(const Environment& environment, uid_t uid) {
    const auto directory = TmuxParsers::socketDirectory(environment, uid);
    struct stat folder{};
    // Another user may have made the folder first on a shared /tmp; its
    // servers would then read every reply typed here.
    if (::lstat(directory.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != uid ||
        (folder.st_mode & 077) != 0)
        return {};
    std::vector<std::string> sockets;
    for (const auto& path : UnixSocket::listening(directory, maxSockets)) {
        struct stat socket{};
        if (::lstat(path.c_str(), &socket) == 0 && S_ISSOCK(socket.st_mode) && socket.st_uid == uid)
            sockets.push_back(path.string());
    }
    return sockets;
}

TmuxSource::TmuxSource(Configuration configuration, std::shared_ptr<CommandRunner> runner, AgentAdapters adapters,
                       std::shared_ptr<WorktreeResolver> worktrees, ProcessInspector::Tools tools)
    : configuration_(std::move(configuration)),
      runner_(std::move(runner)),
      scanner_{ProcessInspector(runner_, std::move(tools)), std::move(adapters)},
      paneLocks_(std::make_shared<TmuxPaneLocks>()),
      worktrees_(std::move(worktrees)) {}

TmuxSource::~TmuxSource() = default;

std::string TmuxSource::sessionID(const std::string& socket, const std::string& paneId) {
    return std::string(sourceID) + ":" + TmuxParsers::socketName(socket) + ":" + paneId;
}

const std::string& TmuxSource::id() const { return id_; }

Date TmuxSource::now() const {
    if (configuration_.now) return configuration_.now();
    return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
}

asio::awaitable<std::shared_ptr<WorktreeResolver>> TmuxSource::resolver() {
    {
        std::lock_guard lock(mutex_);
        if (worktrees_) co_return worktrees_;
    }
    auto executor = co_await asio::this_coro::executor;
    // The resolver keeps its own strand on the io executor beneath the caller's strand.
    asio::any_io_executor base = executor;
    if (auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) base = strand->get_inner_executor();
    auto made = std::make_shared<WorktreeResolver>(base, runner_);
    std::lock_guard lock(mutex_);
    if (!worktrees_) worktrees_ = std::move(made);
    co_return worktrees_;
}

asio::awaitable<SourceResult<std::vector<StartTarget>>> TmuxSource::startTargets(std::string) {
    std::vector<StartTarget> targets;
    for (const auto& socket : configuration_.sockets()) {
        if (targets.size() == maxSockets) break;
        targets.push_back(StartTarget{socket, std::string(sourceID), "tmux \u00B7 " + TmuxParsers::socketName(socket)});
    }
    co_return targets;
}

std::optional<ChangeStream> TmuxSource::changes() { return changeSignal_.stream(); }

asio::awaitable<SourceResult<void>> TmuxSource::answer(std::string, PermissionDecision, std::string) {
    co_return std::unexpected(SourceFailure(SourceError::notSupported()));
}

asio::awaitable<std::map<std::string, std::vector<std::int32_t>>> TmuxSource::processRoots() {
    std::map<std::string, std::vector<std::int32_t>> roots;
    std::lock_guard lock(mutex_);
    for (const auto& [id, record] : records_) roots[id] = {record.pane.pid};
    co_return roots;
}

std::map<std::string, TmuxSource::Record> TmuxSource::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

asio::awaitable<SourceResult<CommandResult>> TmuxSource::tmux(const std::string& socket,
                                                              std::vector<std::string> arguments,
                                                              std::optional<std::string> stdin_, bool output) {
    const std::string subcommand = arguments.empty() ? std::string() : arguments.front();
    // "-u": tmux prints a TAB as "_" when it doubts the terminal takes UTF-8.
    std::vector<std::string> full = {"-u", "-S", socket};
    full.insert(full.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    CommandRequest request(configuration_.tmuxPath, std::move(full), std::move(stdin_), commandTimeout,
                           output ? maxScreenBytes : maxCommandOutputBytes);
    auto running = runner_->run(std::move(request));
    auto outcome = co_await std::move(running);
    if (!outcome) {
        const std::string what = outcome.error().isTimedOut() ? "timed out" : "could not start";
        co_return std::unexpected(SourceFailure(SourceError::commandFailed("tmux " + subcommand + " " + what)));
    }
    if (outcome->status != 0)
        co_return std::unexpected(SourceFailure(
            SourceError::commandFailed("tmux " + subcommand + " exited " + std::to_string(outcome->status))));
    co_return std::move(*outcome);
}

}  // namespace nuvik::host
