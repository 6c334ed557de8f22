#include "Start/StartWorktrees.hpp"

#include <array>
#include <sys/stat.h>

#include "Git/GitEnvironment.hpp"
#include "Start/TerminalStart.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

std::unexpected<SourceFailure> refusing(std::string message) {
    return std::unexpected(SourceFailure(WireError(WireErrorCode::refused, std::move(message))));
}

const char* const enterBranch = "Enter a new branch name for this repository.";

bool asciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool wellFormedBranch(const std::string& branch) {
    if (branch.empty() || !asciiAlnum(branch.front())) return false;
    for (char c : branch)
        if (!asciiAlnum(c) && c != '.' && c != '_' && c != '/' && c != '-') return false;
    return true;
}

std::string trimmed(std::string text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && space(text[begin])) ++begin;
    while (end > begin && space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string parentFolder(const std::string& path) {
    auto parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "/" : parent;
}

// The path with symbolic links resolved as far as it exists.
std::string resolved(const std::string& path) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(path, error);
    if (error) return std::filesystem::path(path).lexically_normal().string();
    auto text = canonical.string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

}  // namespace

StartWorktrees::StartWorktrees(std::shared_ptr<CommandRunner> runner, std::string git, Environment hostEnvironment)
    : runner_(std::move(runner)),
      git_(std::move(git)),
      // Optional locks off, so a start never blocks the user's own git.
      environment_(GitEnvironment::make({{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}}, hostEnvironment)) {}

CommandRequest StartWorktrees::gitRequest(const RepoEntry& repo, std::vector<std::string> arguments) const {
    // A repository's file-system monitor setting may name a program to run.
    std::vector<std::string> full = {"-C", repo.id, "-c", "core.fsmonitor=false"};
    full.insert(full.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    return CommandRequest(git_, std::move(full), std::nullopt, gitTimeout, maxGitOutputBytes, environment_, false);
}

asio::awaitable<SourceResult<void>> StartWorktrees::validate(RepoEntry repo, std::string branch) const {
    if (repo.kind != RepoEntry::Kind::git || branch.empty() || branch.size() > maxBranchBytes || !wellFormedBranch(branch) ||
        branch == "main" || branch == "master" || branch == "HEAD")
        co_return refusing(enterBranch);

    auto checking = runner_->run(gitRequest(repo, {"check-ref-format", "--branch", branch}));
    auto format = co_await std::move(checking);
    if (!format) co_return std::unexpected(TerminalStart::runnerFailure(format.error()));
    if (format->status != 0) co_return refusing("That branch name is invalid.");

    auto looking = runner_->run(gitRequest(repo, {"show-ref", "--verify", "--quiet", "refs/heads/" + branch}));
    auto existing = co_await std::move(looking);
    if (!existing) co_return std::unexpected(TerminalStart::runnerFailure(existing.error()));
    // 1 means "no such ref"; anything else is a branch that exists or a git failure.
    if (existing->status != 1) co_return refusing("Choose a branch that does not exist yet.");

    auto reading = runner_->run(gitRequest(repo, {"symbolic-ref", "--quiet", "refs/remotes/origin/HEAD"}));
    auto head = co_await std::move(reading);
    if (!head) co_return std::unexpected(TerminalStart::runnerFailure(head.error()));
    if (trimmed(head->stdoutString()) == "refs/remotes/origin/" + branch)
        co_return refusing("Use a new branch, not the repository's default branch.");
    co_return SourceResult<void>{};
}

std::string StartWorktrees::destination(const RepoEntry& repo, const std::string& branch) {
    std::string parent;
    if (repo.worktrees)
        for (const auto& worktree : *repo.worktrees)
            if (!worktree.isMain && !worktree.path.starts_with(repo.id + "/")) {
                parent = parentFolder(worktree.path);
                break;
            }
    if (parent.empty()) parent = repo.id + "-worktrees";
    std::string folder = branch;
    for (auto& c : folder)
        if (c == '/') c = '-';
    return (std::filesystem::path(parent) / folder).string();
}

asio::awaitable<SourceResult<std::string>> StartWorktrees::create(RepoEntry repo, std::string branch) const {
    auto validating = validate(repo, branch);
    auto valid = co_await std::move(validating);
    if (!valid) co_return std::unexpected(std::move(valid.error()));

    const std::string path = destination(repo, branch);
    struct stat existing{};
    if (::lstat(path.c_str(), &existing) == 0)
        co_return refusing("The worktree folder already exists. Choose another branch name.");

    auto adding = runner_->run(gitRequest(
        repo, {"-c", "core.hooksPath=/dev/null", "worktree", "add", "-b", branch, "--", path, "HEAD"}));
    auto added = co_await std::move(adding);
    if (!added) co_return std::unexpected(TerminalStart::runnerFailure(added.error()));
    if (added->status != 0) co_return refusing("Git could not create the new worktree.");
    co_return path;
}

SourceResult<void> StartWorktrees::checkDestination(const std::string& path, const RepoEntry& repo) {
    const auto refused = [] { return refusing("The adapter did not return a new worktree folder."); };
    if (!path.starts_with('/') || path.find('\0') != std::string::npos || text::graphemeCount(path) > 1024)
        return refused();
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const auto component = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component == "." || component == "..") return refused();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const std::string target = resolved(path);
    if (target == resolved(repo.id)) return refused();
    if (repo.worktrees)
        for (const auto& worktree : *repo.worktrees)
            if (target == resolved(worktree.path)) return refused();
    return {};
}

}  // namespace nuvik::host
