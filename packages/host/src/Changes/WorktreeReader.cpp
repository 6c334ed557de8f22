#include "Changes/WorktreeReader.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "Changes/FileVersion.hpp"
#include "Process/CappedBuffer.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {
namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t statusCap = 4'194'304;
constexpr std::size_t fileDiffCap = 2'097'152;
constexpr std::int64_t maxDiffLines = 2'000;
constexpr std::size_t maxChangedFiles = 300;

std::string trimmed(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end != 0) out.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace

const std::set<std::string, std::less<>>& WorktreeReader::protectedBranches() {
    static const std::set<std::string, std::less<>> names = {"main", "master"};
    return names;
}

asio::awaitable<ChangesResult<CommandResult>> WorktreeReader::read(std::vector<std::string> arguments,
                                                                   GitCommand::Options options) const {
    arguments.insert(arguments.begin(), "--no-optional-locks");
    auto running = git_.run(std::move(arguments), std::move(options));
    co_return co_await std::move(running);
}

asio::awaitable<ChangesResult<GitStatusParser::Status>> WorktreeReader::status() const {
    auto running = read({"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"},
                        {statusCap, {0}, true, std::chrono::seconds(5)});
    auto result = co_await std::move(running);
    if (!result) co_return std::unexpected(result.error());
    co_return GitStatusParser::parse(result->stdout_);
}

asio::awaitable<WorktreeReader::LineCounts> WorktreeReader::lineCounts(bool unborn) const {
    if (unborn) co_return LineCounts{};
    auto running = read({"diff", "HEAD", "--numstat", "-z", "-M", "--no-ext-diff", "--no-textconv"});
    auto result = co_await std::move(running);
    if (!result) co_return LineCounts{};
    co_return GitStatusParser::numstat(result->stdout_);
}

asio::awaitable<ChangesResult<WorktreeChanges>> WorktreeReader::changes(std::string sessionId, Date now) const {
    auto reading = status();
    auto status = co_await std::move(reading);
    if (!status) co_return std::unexpected(status.error());

    auto counting = lineCounts(status->unborn);
    auto defaults = defaultBranchRef();
    auto operating = operationInProgress();
    auto latest = latestCommit(status->unborn);
    auto together = std::move(counting) && std::move(defaults) && std::move(operating) && std::move(latest);
    auto [counts, defaultRef, operation, head] = co_await std::move(together);

    auto files = std::move(status->files);
    for (std::size_t index = 0; index < files.size(); ++index) {
        auto& file = files[index];
        if (auto found = counts.find(file.path); found != counts.end()) {
            file.additions = found->second.first;
            file.deletions = found->second.second;
        }
        if (index < maxChangedFiles) file.version = FileVersion::stamp(git_.root(), file.path);
    }

    std::optional<BranchComparison> upstream;
    if (status->upstream) upstream = BranchComparison{*status->upstream, status->ahead.value_or(0), status->behind.value_or(0)};

    bool isDefault = false;
    std::optional<BranchComparison> defaultComparison;
    if (status->head && protectedBranches().contains(*status->head)) {
        isDefault = true;
    } else if (status->head && defaultRef && *status->head == defaultRef->name) {
        isDefault = true;
    } else if (defaultRef && !status->unborn) {
        auto comparing = compare(defaultRef->ref);
        defaultComparison = co_await std::move(comparing);
    }

    bool conflicted = false;
    for (const auto& file : files) conflicted = conflicted || file.status == ChangedFile::Status::conflicted;
    const auto total = static_cast<std::int64_t>(files.size());
    if (files.size() > maxChangedFiles) files.resize(maxChangedFiles);

    WorktreeChanges out;
    out.sessionId = std::move(sessionId);
    out.branch = status->head;
    out.upstream = std::move(upstream);
    out.defaultBranch = std::move(defaultComparison);
    out.isDefaultBranch = isDefault;
    out.conflicted = conflicted;
    out.operation = std::move(operation);
    out.files = std::move(files);
    out.totalFiles = total;
    out.head = std::move(head);
    out.capturedAt = now;
    co_return out;
}

asio::awaitable<ChangesResult<GitDiffParser::Result>> WorktreeReader::diff(ChangedFile file, bool unborn) const {
    std::vector<std::string> arguments;
    GitCommand::Options options{fileDiffCap, {0}, true, std::chrono::seconds(5)};
    if (file.status == ChangedFile::Status::untracked || unborn) {
        arguments = {"diff", "--no-index", "--no-color", "--no-ext-diff", "--no-textconv", "--", "/dev/null", file.path};
        options.acceptedStatuses = {0, 1};
    } else {
        arguments = {"diff", "HEAD", "-M", "--no-color", "--no-ext-diff", "--no-textconv", "--"};
        if (file.originalPath) arguments.push_back(*file.originalPath);
        arguments.push_back(file.path);
    }
    auto running = read(std::move(arguments), std::move(options));
    auto result = co_await std::move(running);
    if (!result) co_return std::unexpected(result.error());
    auto parsed = GitDiffParser::parse(lossyUTF8(result->stdout_), maxDiffLines);
    parsed.truncated = parsed.truncated || result->truncated;
    co_return parsed;
}

asio::awaitable<std::optional<WorktreeReader::DefaultBranch>> WorktreeReader::defaultBranchRef() const {
    auto asking = read({"symbolic-ref", "-q", "--short", "refs/remotes/origin/HEAD"});
    auto head = co_await std::move(asking);
    if (head) {
        const auto text = trimmed(lossyUTF8(head->stdout_), " \t\r\n\v\f");
        if (text.starts_with("origin/") && text.find(' ') == std::string::npos)
            co_return DefaultBranch{text.substr(std::string_view("origin/").size()), text};
    }
    static const std::vector<std::string> candidates = {"refs/remotes/origin/main", "refs/remotes/origin/master",
                                                        "refs/heads/main", "refs/heads/master"};
    std::vector<std::string> arguments = {"for-each-ref", "--format=%(refname)"};
    arguments.insert(arguments.end(), candidates.begin(), candidates.end());
    auto listing = read(std::move(arguments));
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::nullopt;
    const auto present = lines(lossyUTF8(listed->stdout_));
    for (const auto& candidate : candidates) {
        if (std::find(present.begin(), present.end(), candidate) == present.end()) continue;
        auto ref = candidate;
        if (ref.starts_with("refs/remotes/")) ref.erase(0, std::string_view("refs/remotes/").size());
        if (ref.starts_with("refs/heads/")) ref.erase(0, std::string_view("refs/heads/").size());
        co_return DefaultBranch{ref.substr(ref.rfind('/') + 1), ref};
    }
    co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> WorktreeReader::operationInProgress() const {
    auto asking = read({"rev-parse", "--git-path", "MERGE_HEAD", "--git-path", "rebase-merge", "--git-path",
                        "rebase-apply", "--git-path", "CHERRY_PICK_HEAD", "--git-path", "REVERT_HEAD"});
    auto result = co_await std::move(asking);
    if (!result) co_return std::nullopt;
    static const std::vector<std::string> operations = {"merge", "rebase", "rebase", "cherry-pick", "revert"};
    const auto paths = lines(lossyUTF8(result->stdout_));
    for (std::size_t index = 0; index < paths.size() && index < operations.size(); ++index) {
        std::filesystem::path path(paths[index]);
        if (!paths[index].starts_with('/')) path = std::filesystem::path(git_.root()) / path;
        std::error_code error;
        if (std::filesystem::exists(path, error)) co_return operations[index];
    }
    co_return std::nullopt;
}

asio::awaitable<std::optional<CommitSummary>> WorktreeReader::latestCommit(bool unborn) const {
    if (unborn) co_return std::nullopt;
    auto asking = read({"log", "-1", "--no-show-signature", "--format=%h%x00%s"});
    auto result = co_await std::move(asking);
    if (!result) co_return std::nullopt;
    const auto text = trimmed(lossyUTF8(result->stdout_), "\r\n");
    std::vector<std::string> pieces;
    if (const auto nul = text.find('\0'); nul == std::string::npos) {
        pieces.push_back(text);
    } else {
        pieces.push_back(text.substr(0, nul));
        pieces.push_back(text.substr(nul + 1));
    }
    std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
    if (pieces.empty()) co_return std::nullopt;
    const auto& hash = pieces.front();
    if (hash.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) co_return std::nullopt;
    co_return CommitSummary{hash, WireLimits::truncate(pieces.size() > 1 ? pieces[1] : "", maxSubjectCharacters)};
}

asio::awaitable<std::optional<BranchComparison>> WorktreeReader::compare(std::string ref) const {
    auto asking = read({"rev-list", "--left-right", "--count", ref + "...HEAD"});
    auto result = co_await std::move(asking);
    if (!result) co_return std::nullopt;
    std::vector<std::int64_t> numbers;
    std::string_view text = result->stdout_;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(" \t\r\n\v\f");
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const auto piece = text.substr(0, text.find_first_of(" \t\r\n\v\f"));
        text.remove_prefix(piece.size());
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (error == std::errc() && end == piece.data() + piece.size()) numbers.push_back(value);
    }
    if (numbers.size() != 2) co_return std::nullopt;
    co_return BranchComparison{std::move(ref), numbers[1], numbers[0]};
}

}  // namespace nuvik::host
