#include "Git/WorktreeResolver.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Git/GitEnvironment.hpp"
#include "Process/CappedBuffer.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

std::string_view trimmed(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Where Claude Code keeps its worktrees inside a repository.
constexpr std::string_view claudeWorktrees = "/.claude/worktrees/";

}  // namespace

WorktreeResolver::WorktreeResolver(asio::any_io_executor executor, std::shared_ptr<CommandRunner> runner,
                                   std::string git, std::chrono::nanoseconds branchTTL,
                                   std::shared_ptr<DurationClock> clock, Environment hostEnvironment)
    : strand_(asio::make_strand(std::move(executor))),
      runner_(std::move(runner)),
      git_(std::move(git)),
      branchTTL_(branchTTL),
      clock_(std::move(clock)),
      gitEnvironment_(GitEnvironment::make({{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}},
                                           hostEnvironment)) {}

std::optional<std::string> WorktreeResolver::mainRepo(std::string_view gitOutput) {
    std::vector<std::string_view> lines;
    while (!gitOutput.empty()) {
        const auto end = gitOutput.find('\n');
        const auto line = gitOutput.substr(0, end);
        gitOutput = end == std::string_view::npos ? std::string_view{} : gitOutput.substr(end + 1);
        if (!line.empty()) lines.push_back(trimmed(line, " \t"));
    }
    if (lines.empty() || lines.front().empty()) return std::nullopt;
    const std::string topLevel(lines.front());
    if (lines.size() == 1) return topLevel;

    // The common git directory of a linked worktree is <main>/.git; anything
    // else (a submodule's modules folder, a bare layout) keeps the top level.
    const std::string_view common = lines[1];
    const auto slash = common.rfind('/');
    const auto last = slash == std::string_view::npos ? common : common.substr(slash + 1);
    if (last != ".git") return topLevel;
    const auto main = slash == std::string_view::npos ? std::string_view{} : common.substr(0, slash);
    if (main.empty() || main == topLevel) return topLevel;
    return std::string(main);
}

CommandRequest WorktreeResolver::gitRequest(const std::string& directory, std::vector<std::string> arguments) const {
    // Monitors and hooks off: git runs in folders that agents chose.
    std::vector<std::string> argv = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-C", directory};
    argv.insert(argv.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    return CommandRequest(git_, std::move(argv), std::nullopt, gitTimeout, maxGitOutputBytes, gitEnvironment_,
                          false, std::nullopt);
}

asio::awaitable<std::optional<std::string>> WorktreeResolver::runGit(std::string directory,
                                                                   std::vector<std::string> arguments) {
    auto request = gitRequest(directory, std::move(arguments));
    CommandOutcome outcome;
    try {
        auto run = runner_->run(std::move(request));
        outcome = co_await std::move(run);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!outcome || outcome->status != 0) co_return std::nullopt;
    co_return lossyUTF8(outcome->stdout_);
}

asio::awaitable<std::optional<std::string>> WorktreeResolver::repoRootOnStrand(std::string cwd) {
    if (auto known = roots_.find(cwd); known != roots_.end()) co_return known->second;
    auto run = runGit(cwd, {"rev-parse", "--path-format=absolute", "--show-toplevel", "--git-common-dir"});
    auto output = co_await std::move(run);
    if (output) {
        if (auto root = mainRepo(*output)) {
            roots_.insert_or_assign(cwd, *root);
            co_return root;
        }
    }
    // Claude Code's worktree folders still name their repository once they are gone.
    if (const auto marker = cwd.find(claudeWorktrees); marker != std::string::npos && marker > 0)
        co_return cwd.substr(0, marker);
    co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> WorktreeResolver::branchOnStrand(std::string cwd) {
    if (auto known = branches_.find(cwd); known != branches_.end() && known->second.expires > clock_->now())
        co_return known->second.value;
    auto run = runGit(cwd, {"rev-parse", "--abbrev-ref", "HEAD"});
    auto output = co_await std::move(run);
    std::optional<std::string> branch;
    if (output) {
        const auto text = trimmed(*output, " \t\r\n");
        if (!text.empty() && text != "HEAD") branch = std::string(text);
    }
    branches_.insert_or_assign(cwd, CachedBranch{branch, clock_->now() + branchTTL_});
    if (branches_.size() > maxBranchEntries) branches_.clear();
    co_return branch;
}

asio::awaitable<std::optional<std::string>> WorktreeResolver::repoRoot(std::string cwd) {
    auto op = asio::co_spawn(strand_, repoRootOnStrand(std::move(cwd)), asio::use_awaitable);
    co_return co_await std::move(op);
}

asio::awaitable<std::optional<std::string>> WorktreeResolver::branch(std::string cwd) {
    auto op = asio::co_spawn(strand_, branchOnStrand(std::move(cwd)), asio::use_awaitable);
    co_return co_await std::move(op);
}

asio::awaitable<WorktreeResolver::Resolution> WorktreeResolver::resolve(std::string cwd) {
    if (!cwd.starts_with('/')) co_return Resolution{};
    auto rooting = repoRoot(cwd);
    auto root = co_await std::move(rooting);
    if (!root) co_return Resolution{};
    auto asking = branch(std::move(cwd));
    auto branch = co_await std::move(asking);
    co_return Resolution{std::move(root), std::move(branch)};
}

}  // namespace nuvik::host
