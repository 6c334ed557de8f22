#include "Changes/WorktreeWriter.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <map>
#include <sys/stat.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "Changes/ChangesPath.hpp"
#include "Changes/FileVersion.hpp"
#include "Process/CappedBuffer.hpp"
#include "nuvik/coding/WireValues.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

const GitCommand::Options writeRun{262'144, {0}, true, std::chrono::seconds(60)};
const GitCommand::Options configRun{1'048'576, {0}, false, std::chrono::seconds(5)};

// Every hook a commit may start; each hands on to the repository's own.
constexpr std::string_view hookNames[] = {
    "applypatch-msg",   "pre-applypatch", "post-applypatch", "pre-commit",   "pre-merge-commit",
    "prepare-commit-msg", "commit-msg",   "post-commit",     "pre-rebase",   "post-checkout",
    "post-merge",       "pre-push",       "post-rewrite",    "pre-auto-gc",  "post-index-change",
    "fsmonitor-watchman", "push-to-checkout", "sendemail-validate"};

std::string trimmedLines(std::string_view text, std::string_view blanks = "\r\n") {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

std::string shownPath(std::string_view path) { return WireLimits::truncate(path, WorktreeWriter::quotedPathCharacters); }

std::unexpected<ChangesFailure> refused(std::string message) {
    return refusal(WireErrorCode::refused, std::move(message));
}

// The files of one commit, gone however it ends.
struct CommitFiles {
    fs::path index;
    fs::path hooks;
    ~CommitFiles() {
        std::error_code ignored;
        if (!index.empty()) {
            fs::remove(index, ignored);
            fs::remove(fs::path(index.string() + ".lock"), ignored);
            fs::remove(fs::path(index.string() + ".refused"), ignored);
        }
        if (!hooks.empty()) fs::remove_all(hooks, ignored);
    }
};

bool writeScript(const fs::path& path, const std::string& text) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        if (!out.flush()) return false;
    }
    return ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace

WorktreeWriter::WorktreeWriter(WorktreeReader reader, fs::path temporaryFolder)
    : reader_(std::move(reader)), temporaryFolder_(std::move(temporaryFolder)) {}

WireError WorktreeWriter::describe(const ChangesFailure& failure, const std::string& fallback) {
    if (const auto* wire = std::get_if<WireError>(&failure)) return *wire;
    if (const auto* runner = std::get_if<CommandRunnerError>(&failure); runner && runner->isTimedOut())
        return WireError(WireErrorCode::adapterFailed, "git took too long and was stopped.");
    return WireError(WireErrorCode::adapterFailed, fallback);
}

std::string WorktreeWriter::guardHook() {
    return "#!/bin/sh\n"
           "input=$(cat; echo .)\n"
           "input=${input%.}\n"
           "if test \"$1\" = prepared; then\n"
           "  refused=\n"
           "  while read -r old new ref; do\n"
           "    case \"$ref\" in\n"
           "      HEAD)\n"
           "        test \"$(\"$NUVIK_COMMIT_GIT\" symbolic-ref -q HEAD)\" = \"$NUVIK_COMMIT_BRANCH\" || refused=1 ;;\n"
           "      refs/heads/*)\n"
           "        test \"$ref\" = \"$NUVIK_COMMIT_BRANCH\" || refused=1 ;;\n"
           "    esac\n"
           "  done <<NUVIK_REFS\n"
           "$input\n"
           "NUVIK_REFS\n"
           "  if test -n \"$refused\"; then\n"
           "    : > \"$NUVIK_COMMIT_REFUSAL\"\n"
           "    exit 1\n"
           "  fi\n"
           "fi\n"
           "hook=\"$NUVIK_COMMIT_USER_HOOKS/reference-transaction\"\n"
           "test -x \"$hook\" || exit 0\n"
           "printf '%s' \"$input\" | \"$hook\" \"$@\"\n";
}

std::string WorktreeWriter::passThroughHook(std::string_view name) {
    return "#!/bin/sh\n"
           "hook=\"$NUVIK_COMMIT_USER_HOOKS/" + std::string(name) + "\"\n"
           "test -x \"$hook\" || exit 0\n"
           "exec \"$hook\" \"$@\"\n";
}

std::string WorktreeWriter::treeCheck() {
    return "/bin/sh -c '\n"
           "  if ! test -x \"$NUVIK_COMMIT_HOOKS/reference-transaction\" ||\n"
           "     test \"$(\"$NUVIK_COMMIT_GIT\" config core.hooksPath)\" != \"$NUVIK_COMMIT_HOOKS\"; then\n"
           "    echo unsupported > \"$NUVIK_COMMIT_REFUSAL\"\n"
           "    exit 1\n"
           "  fi\n"
           "  actual=$(\"$NUVIK_COMMIT_GIT\" write-tree) || exit 1\n"
           "  test \"$actual\" = \"$NUVIK_COMMIT_TREE\" && exit 0\n"
           "  : > \"$NUVIK_COMMIT_REFUSAL\"\n"
           "  exit 1\n"
           "'";
}

asio::awaitable<bool> WorktreeWriter::isDefault(std::string name) const {
    if (WorktreeReader::protectedBranches().contains(name)) co_return true;
    auto looking = reader_.defaultBranchRef();
    auto found = co_await std::move(looking);
    co_return found && found->name == name;
}

asio::awaitable<ChangesResult<GitStatusParser::Status>> WorktreeWriter::checkedStatus(bool confirmDefaultBranch,
                                                                                      std::string verb) const {
    auto reading = reader_.status();
    auto status = co_await std::move(reading);
    if (!status) co_return std::unexpected(status.error());
    for (const auto& file : status->files)
        if (file.status == ChangedFile::Status::conflicted)
            co_return refused("This worktree has conflicts. Resolve them on the Mac first.");
    auto asking = reader_.operationInProgress();
    if (auto operation = co_await std::move(asking))
        co_return refused("A " + *operation + " is in progress. Finish it on the Mac first.");
    if (!status->head) co_return refused("Not on a branch (detached HEAD).");
    if (!confirmDefaultBranch) {
        auto testing = isDefault(*status->head);
        if (co_await std::move(testing))
            co_return refusal(WireErrorCode::needsConfirmation,
                              "You are about to " + verb + " " + *status->head + ". Confirm to go ahead.");
    }
    co_return std::move(*status);
}

ChangesResult<void> WorktreeWriter::checkVersions(const std::vector<Ticked>& files) const {
    for (const auto& file : files) {
        if (!file.version) continue;
        const auto now = FileVersion::stamp(reader_.git().root(), file.path);
        if (!now || *now != *file.version)
            return refused(shownPath(file.path) + " changed since you saw it. Look at it again, then commit.");
    }
    return {};
}

asio::awaitable<std::optional<std::string>> WorktreeWriter::config(std::string key) const {
    auto running = reader_.git().run({"--no-optional-locks", "config", "--get", std::move(key)}, configRun);
    auto result = co_await std::move(running);
    if (!result) co_return std::nullopt;
    auto value = trimmedLines(lossyUTF8(result->stdout_), " \t\r\n\v\f");
    if (value.empty()) co_return std::nullopt;
    co_return value;
}

asio::awaitable<ChangesResult<WorktreeWriter::PushTarget>> WorktreeWriter::pushTarget(std::string branch) const {
    auto remoteReading = config("branch." + branch + ".remote");
    auto remote = co_await std::move(remoteReading);
    auto mergeReading = config("branch." + branch + ".merge");
    auto merge = co_await std::move(mergeReading);
    if (remote && *remote != "." && merge && merge->starts_with("refs/heads/"))
        co_return PushTarget{*remote, merge->substr(std::string_view("refs/heads/").size()), false};

    auto listing = reader_.git().run({"--no-optional-locks", "remote"}, configRun);
    auto listed = co_await std::move(listing);
    std::vector<std::string> remotes;
    if (listed) {
        std::string_view text = listed->stdout_;
        while (!text.empty()) {
            const auto end = text.find('\n');
            if (end != 0) remotes.push_back(lossyUTF8(text.substr(0, end)));
            if (end == std::string_view::npos) break;
            text.remove_prefix(end + 1);
        }
    }
    std::optional<std::string> chosen;
    if (std::find(remotes.begin(), remotes.end(), "origin") != remotes.end()) chosen = "origin";
    else if (remotes.size() == 1) chosen = remotes.front();
    if (!chosen) co_return refused("This repository has no remote to push to.");
    co_return PushTarget{*chosen, std::move(branch), true};
}

asio::awaitable<ChangesResult<void>> WorktreeWriter::commit(std::string message, std::vector<Ticked> files,
                                                            bool confirmDefaultBranch) const {
    message = text::trimmedWhiteSpace(message);
    if (message.empty()) co_return refused("Write a commit message first.");
    if (text::graphemeCount(message) > maxMessageCharacters)
        co_return refusal(WireErrorCode::tooLarge, "The message is longer than 4096 characters.");
    if (files.empty()) co_return refused("Tick at least one file to commit.");
    {
        std::set<std::string_view> seen;
        bool valid = files.size() <= maxFiles;
        for (const auto& file : files) valid = valid && ChangesPath::isSafe(file.path) && seen.insert(file.path).second;
        if (!valid) co_return refused("The file list is not valid.");
    }

    auto gating = checkedStatus(confirmDefaultBranch, "commit to");
    auto status = co_await std::move(gating);
    if (!status) co_return std::unexpected(status.error());

    std::map<std::string_view, const ChangedFile*> byPath;
    for (const auto& file : status->files) byPath.emplace(file.path, &file);
    std::vector<std::string> pathspec;
    for (const auto& ticked : files) {
        const auto found = byPath.find(ticked.path);
        if (found == byPath.end())
            co_return refused(shownPath(ticked.path) + " has no changes any more. Refresh and try again.");
        if (found->second->originalPath) pathspec.push_back(*found->second->originalPath);
        pathspec.push_back(found->second->path);
    }
    if (auto checked = checkVersions(files); !checked) co_return std::unexpected(checked.error());

    CommitFiles owned;
    owned.index = temporaryFolder_ / ("nuvik-commit-" + UUID::random().uuidString() + ".index");
    const auto staged = reader_.git().with({{"GIT_INDEX_FILE", owned.index.string()}});

    std::vector<std::string> prepare = {"read-tree"};
    prepare.push_back(status->unborn ? "--empty" : "HEAD");
    auto preparing = staged.run(std::move(prepare), writeRun);
    if (auto prepared = co_await std::move(preparing); !prepared)
        co_return std::unexpected(ChangesFailure(describe(prepared.error(), "git could not prepare the commit.")));

    std::vector<std::string> add = {"add", "-A", "--"};
    add.insert(add.end(), pathspec.begin(), pathspec.end());
    auto adding = staged.run(std::move(add), writeRun);
    if (auto added = co_await std::move(adding); !added)
        co_return std::unexpected(ChangesFailure(describe(added.error(), "git could not add the files.")));

    if (auto checked = checkVersions(files); !checked) co_return std::unexpected(checked.error());

    auto committing = commitStaged(staged, *status->head, message, pathspec, owned.index);
    auto committed = co_await std::move(committing);
    if (!committed) co_return std::unexpected(committed.error());

    auto resetting = resetCommitted(std::move(pathspec));
    co_await std::move(resetting);
    co_return ChangesResult<void>{};
}

asio::awaitable<ChangesResult<void>> WorktreeWriter::commitStaged(const GitCommand& staged, std::string branch,
                                                                  std::string message,
                                                                  std::vector<std::string> pathspec,
                                                                  const fs::path& index) const {
    auto writing = staged.run({"write-tree"}, writeRun);
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(ChangesFailure(describe(written.error(), "git could not prepare the commit.")));
    const auto tree = trimmedLines(lossyUTF8(written->stdout_));

    const fs::path refusalFile = index.string() + ".refused";
    const auto hookName = index.stem().string();

    // git here has no hooks given in its configuration, so the guard is the
    // reference-transaction hook of a private hooks folder given to this one
    // run; the repository's own hooks still run through it.
    CommitFiles hooks;
    hooks.hooks = temporaryFolder_ / (hookName + ".hooks");
    std::error_code error;
    if (!fs::create_directory(hooks.hooks, error) || error ||
        ::chmod(hooks.hooks.c_str(), 0700) != 0 || !writeScript(hooks.hooks / "reference-transaction", guardHook()))
        co_return std::unexpected(ChangesFailure(WireError(WireErrorCode::adapterFailed, "git could not prepare the commit.")));
    for (const auto name : hookNames)
        if (!writeScript(hooks.hooks / name, passThroughHook(name)))
            co_return std::unexpected(
                ChangesFailure(WireError(WireErrorCode::adapterFailed, "git could not prepare the commit.")));

    auto userHooksReading = reader_.git().run({"--no-optional-locks", "rev-parse", "--git-path", "hooks"}, configRun);
    auto userHooksRead = co_await std::move(userHooksReading);
    std::string userHooks;
    if (userHooksRead) {
        userHooks = trimmedLines(lossyUTF8(userHooksRead->stdout_));
        if (!userHooks.empty() && !userHooks.starts_with('/')) userHooks = staged.root() + "/" + userHooks;
    }
    // Without the repository's hooks folder its hooks could not run: refuse
    // rather than commit around them.
    if (userHooks.empty())
        co_return std::unexpected(
            ChangesFailure(WireError(WireErrorCode::adapterFailed, "git could not prepare the commit.")));

    auto cleanupReading = config("commit.cleanup");
    auto cleanup = co_await std::move(cleanupReading);
    const std::string mode = !cleanup || *cleanup == "default" ? "whitespace" : *cleanup;

    const auto guarded = staged.with({
        {"GIT_EDITOR", treeCheck()},
        {"NUVIK_COMMIT_GIT", staged.git()},
        {"NUVIK_COMMIT_TREE", tree},
        {"NUVIK_COMMIT_BRANCH", "refs/heads/" + branch},
        {"NUVIK_COMMIT_HOOK", hookName},
        {"NUVIK_COMMIT_REFUSAL", refusalFile.string()},
        {"NUVIK_COMMIT_HOOKS", hooks.hooks.string()},
        {"NUVIK_COMMIT_USER_HOOKS", userHooks},
    });
    std::vector<std::string> arguments = {"-c", "core.hooksPath=" + hooks.hooks.string(), "commit", "--only",
                                          "--edit", "--no-status", "--cleanup=" + mode, "-F", "-", "--"};
    arguments.insert(arguments.end(), pathspec.begin(), pathspec.end());
    auto running = guarded.run(std::move(arguments), writeRun, message);
    auto ran = co_await std::move(running);
    if (ran) co_return ChangesResult<void>{};

    std::ifstream in(refusalFile, std::ios::binary);
    if (!in) co_return std::unexpected(ChangesFailure(describe(
        ran.error(), "git commit failed: a hook or signing may have refused it. Check the Mac.")));
    const std::string refusalText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (refusalText == "unsupported\n")
        co_return refused("This Git installation cannot verify the destination branch. Commit on the Mac.");
    co_return refused("The branch or the selected files changed during the commit. Refresh and try again.");
}

asio::awaitable<void> WorktreeWriter::resetCommitted(std::vector<std::string> pathspec) const {
    std::vector<std::string> arguments = {"reset", "-q", "--"};
    arguments.insert(arguments.end(), pathspec.begin(), pathspec.end());
    // The user's own git may hold the index lock for a moment. Left undone,
    // the index would still stage the committed paths' old state, and the
    // user's next commit would quietly undo this one.
    constexpr int attempts = 5;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        auto running = reader_.git().run(arguments, writeRun);
        auto ran = co_await std::move(running);
        if (ran) co_return;
        if (attempt == attempts) break;
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(200 * attempt));
        auto waiting = pause.async_wait(asio::use_awaitable);
        co_await std::move(waiting);
    }
    spdlog::warn("changes: the index of {} still stages the paths of the last commit; git reset failed",
                 reader_.git().root());
}

asio::awaitable<ChangesResult<void>> WorktreeWriter::push(bool confirmDefaultBranch) const {
    auto gating = checkedStatus(confirmDefaultBranch, "push");
    auto status = co_await std::move(gating);
    if (!status) co_return std::unexpected(status.error());
    auto targeting = pushTarget(*status->head);
    auto target = co_await std::move(targeting);
    if (!target) co_return std::unexpected(target.error());
    if (!confirmDefaultBranch) {
        auto testing = isDefault(target->branch);
        if (co_await std::move(testing))
            co_return refusal(WireErrorCode::needsConfirmation, "This pushes to " + target->branch + ". Confirm to push.");
    }
    std::vector<std::string> arguments = {"push", "--porcelain"};
    if (target->setsUpstream) arguments.push_back("--set-upstream");
    arguments.push_back("--");
    arguments.push_back(target->remote);
    arguments.push_back("refs/heads/" + *status->head + ":refs/heads/" + target->branch);
    auto pushing = reader_.git().run(std::move(arguments), writeRun);
    auto pushed = co_await std::move(pushing);
    if (pushed) co_return ChangesResult<void>{};
    if (const auto* failure = std::get_if<GitFailure>(&pushed.error());
        failure && failure->kind == GitFailure::Kind::failed && failure->output.find("rejected]") != std::string::npos)
        co_return refused("The remote rejected the push. It may have new commits: pull on the Mac first.");
    co_return std::unexpected(
        ChangesFailure(describe(pushed.error(), "git push failed. Check the Mac's network and credentials.")));
}

}  // namespace nuvik::host
