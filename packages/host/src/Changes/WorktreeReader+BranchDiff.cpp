#include <charconv>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "Changes/WorktreeReader.hpp"
#include "Process/CappedBuffer.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::int64_t lineBudget = 2'000;
constexpr std::size_t maxFilesWithLines = 300;
constexpr std::size_t patchCap = 4'194'304;

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

}  // namespace

asio::awaitable<bool> WorktreeReader::exists(std::string ref) const {
    auto asking = read({"rev-parse", "--verify", "--quiet", ref + "^{commit}"});
    auto result = co_await std::move(asking);
    co_return result.has_value();
}

asio::awaitable<ChangesResult<std::string>> WorktreeReader::mergeBase(std::string ref) const {
    auto asking = read({"merge-base", ref, "HEAD"});
    auto result = co_await std::move(asking);
    if (!result) {
        if (const auto* failure = std::get_if<GitFailure>(&result.error());
            failure && failure->kind == GitFailure::Kind::failed)
            co_return refusal(WireErrorCode::refused, "This branch shares no history with its base.");
        co_return std::unexpected(result.error());
    }
    auto hash = trimmed(lossyUTF8(result->stdout_));
    if ((hash.size() != 40 && hash.size() != 64) || hash.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        co_return refusal(WireErrorCode::refused, "git did not name a merge base.");
    co_return hash;
}

asio::awaitable<std::int64_t> WorktreeReader::commitCount(std::string range) const {
    auto asking = read({"rev-list", "--count", std::move(range)});
    auto result = co_await std::move(asking);
    if (!result) co_return 0;
    const auto text = trimmed(result->stdout_);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) co_return 0;
    co_return value;
}

asio::awaitable<std::optional<WorktreeReader::Base>> WorktreeReader::branchBase(
    std::optional<std::string> pullRequestBase, std::optional<DefaultBranch> defaultRef) const {
    if (pullRequestBase && BranchDiffParser::isPlainBranchName(*pullRequestBase)) {
        auto remote = exists("refs/remotes/origin/" + *pullRequestBase);
        if (co_await std::move(remote)) co_return Base{"origin/" + *pullRequestBase, "refs/remotes/origin/" + *pullRequestBase};
        auto local = exists("refs/heads/" + *pullRequestBase);
        if (co_await std::move(local)) co_return Base{*pullRequestBase, "refs/heads/" + *pullRequestBase};
    }
    if (!defaultRef) co_return std::nullopt;
    const auto& shown = defaultRef->ref;
    co_return Base{shown, (shown.starts_with("origin/") ? "refs/remotes/" : "refs/heads/") + shown};
}

asio::awaitable<ChangesResult<BranchDiff>> WorktreeReader::branchDiff(std::string sessionId,
                                                                     GitStatusParser::Status status,
                                                                     std::optional<std::string> pullRequestBase,
                                                                     Date now) const {
    if (status.unborn) co_return refusal(WireErrorCode::refused, "This branch has no commits yet.");
    auto looking = defaultBranchRef();
    auto defaultRef = co_await std::move(looking);
    if (status.head && (protectedBranches().contains(*status.head) || (defaultRef && *status.head == defaultRef->name)))
        co_return refusal(WireErrorCode::refused,
                          "This is the default branch: there is no pull request to compare it with.");
    auto choosing = branchBase(std::move(pullRequestBase), std::move(defaultRef));
    auto base = co_await std::move(choosing);
    if (!base)
        co_return refusal(WireErrorCode::refused,
                          "There is no base branch to compare with: no pull request base, main or master.");
    auto finding = mergeBase(base->ref);
    auto merged = co_await std::move(finding);
    if (!merged) co_return std::unexpected(merged.error());
    const auto range = *merged + "..HEAD";

    auto counting = commitCount(range);
    auto naming = read({"diff", "--name-status", "-z", "-M", "--no-color", "--no-ext-diff", "--no-textconv", range, "--"},
                       {1'048'576, {0}, true, std::chrono::seconds(5)});
    auto numbering = read({"diff", "--numstat", "-z", "-M", "--no-color", "--no-ext-diff", "--no-textconv", range, "--"});
    auto patching = read({"diff", "-M", "--no-color", "--no-ext-diff", "--no-textconv", range, "--"},
                         {patchCap, {0}, true, std::chrono::seconds(5)});
    // All four are awaited together, so none outlives an early error.
    auto together = std::move(naming) && std::move(numbering) && std::move(patching) && std::move(counting);
    auto [names, numbers, patch, commits] = co_await std::move(together);

    if (!names) co_return std::unexpected(names.error());
    const auto counts = numbers ? GitStatusParser::numstat(numbers->stdout_) : LineCounts{};
    auto files = BranchDiffParser::nameStatus(names->stdout_);
    for (auto& file : files) {
        if (auto found = counts.find(file.path); found != counts.end()) {
            file.additions = found->second.first;
            file.deletions = found->second.second;
        }
    }
    if (!patch) co_return std::unexpected(patch.error());

    BranchDiff diff;
    diff.sessionId = std::move(sessionId);
    diff.branch = status.head;
    diff.baseRef = base->display;
    diff.mergeBase = merged->substr(0, 12);
    diff.commits = commits;
    diff.totalFiles = static_cast<std::int64_t>(files.size());
    diff.truncated = names->truncated || files.size() > maxFilesWithLines || patch->truncated;
    diff.capturedAt = now;
    if (files.size() > maxFilesWithLines) files.resize(maxFilesWithLines);
    fill(diff, files, BranchDiffParser::sections(lossyUTF8(patch->stdout_)));
    co_return diff;
}

void WorktreeReader::fill(BranchDiff& diff, const std::vector<ChangedFile>& files,
                          const std::vector<BranchDiffParser::Section>& sections) {
    // Consecutive sections of one path are one file's diff.
    std::vector<BranchDiffParser::Section> grouped;
    for (const auto& section : sections) {
        if (!grouped.empty() && !section.path.empty() && grouped.back().path == section.path) {
            grouped.back().text += '\n';
            grouped.back().text += section.text;
        } else {
            grouped.push_back(section);
        }
    }
    std::map<std::string, std::size_t, std::less<>> byPath;
    for (std::size_t index = 0; index < grouped.size(); ++index)
        if (!grouped[index].path.empty()) byPath.emplace(grouped[index].path, index);

    std::int64_t budget = lineBudget;
    for (std::size_t k = 0; k < files.size(); ++k) {
        const BranchDiffParser::Section* section = nullptr;
        if (auto found = byPath.find(files[k].path); found != byPath.end()) section = &grouped[found->second];
        else if (k < grouped.size() && grouped[k].path.empty()) section = &grouped[k];
        if (section && budget >= 1) {
            auto parsed = GitDiffParser::parse(section->text, budget);
            if (parsed.truncated) diff.truncated = true;
            budget -= static_cast<std::int64_t>(parsed.lines.size());
            diff.files.push_back(BranchDiffFile{files[k], parsed.binary ? std::vector<DiffLine>{} : std::move(parsed.lines),
                                                parsed.binary});
        } else {
            diff.files.push_back(BranchDiffFile{files[k], {}, false});
            if (budget < 1) diff.truncated = true;
        }
    }
}

}  // namespace nuvik::host
