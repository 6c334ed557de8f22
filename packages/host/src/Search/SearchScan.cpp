#include "Search/SearchScan.hpp"

#include <algorithm>

#include "Codex/CodexParsers.hpp"
#include "Files/BoundedFile.hpp"
#include "Search/SearchTranscript.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {

namespace fs = std::filesystem;

struct SearchScan::Enumeration {
    fs::recursive_directory_iterator iterator;
};

namespace {

bool isUUIDName(const std::string& name) { return name.size() == 36 && UUID::parse(name).has_value(); }

}  // namespace

SearchScan::SearchScan(fs::path home) : home_(std::move(home)) {
    roots_ = {{".codex/sessions", StartAgent::codex}, {".claude/projects", StartAgent::claude}};
}

std::expected<SearchScan, SearchDatabase::Failure> SearchScan::make(fs::path home, SearchDatabase& db,
                                                                    const std::vector<RepoEntry>& repos) {
    SearchScan scan(std::move(home));
    for (const auto& repo : repos) {
        scan.places_.push_back({repo.id, repo.id});
        if (repo.worktrees)
            for (const auto& worktree : *repo.worktrees) scan.places_.push_back({worktree.path, repo.id});
    }
    std::stable_sort(scan.places_.begin(), scan.places_.end(), [](const Place& a, const Place& b) {
        return text::graphemeCount(a.tree) > text::graphemeCount(b.tree);
    });

    auto index = BoundedFile::open(scan.home_, scan.home_ / ".codex" / "session_index.jsonl",
                                   [](const BoundedFile::Opened& opened) { return opened.tail(codexIndexBytes); });
    if (index) scan.names_ = CodexParsers::index(*index);

    auto reading = db.rows("SELECT path,rowid,cursor,session,folder,worktree,project,catalogTitle FROM files", {},
                           [&](const SearchDatabase::Row& row) {
                               if (row.size() < 8) return;
                               scan.previous[row[0]] =
                                   SearchCursor{row[1], row[2], row[3], row[4], row[5], row[6], row[7]};
                           });
    if (!reading) return std::unexpected(reading.error());
    return scan;
}

SearchScan::Step SearchScan::next() {
    if (!pending.empty()) return File{pending.back(), agent_};
    if (iterator_) {
        if (visited_ >= maxVisitedPerRoot) {
            closeRoot();
            return Enumerating{};
        }
        auto& it = iterator_->iterator;
        std::error_code error;
        // Hidden entries are passed over as if absent.
        while (it != fs::recursive_directory_iterator() && it->path().filename().string().starts_with('.')) {
            it.disable_recursion_pending();
            it.increment(error);
            if (error) it = fs::recursive_directory_iterator();
        }
        if (it == fs::recursive_directory_iterator()) {
            closeRoot();
            return Enumerating{};
        }
        ++visited_;
        consider(*it, it.depth());
        it.increment(error);
        if (error) it = fs::recursive_directory_iterator();
        return Enumerating{};
    }
    if (!roots_.empty()) {
        auto [relative, agent] = roots_.back();
        roots_.pop_back();
        agent_ = agent;
        visited_ = 0;
        iterator_ = std::make_shared<Enumeration>();
        std::error_code error;
        fs::recursive_directory_iterator it(home_ / relative, fs::directory_options::skip_permission_denied, error);
        if (!error) iterator_->iterator = std::move(it);
        return Enumerating{};
    }
    if (!previous.empty()) {
        const auto& [path, cursor] = *previous.begin();
        return Obsolete{path, cursor};
    }
    return Finished{};
}

void SearchScan::consider(const fs::directory_entry& entry, int depth) {
    std::error_code error;
    const auto status = entry.symlink_status(error);
    if (error) return;
    if (fs::is_symlink(status)) {
        iterator_->iterator.disable_recursion_pending();
        return;
    }
    const auto name = entry.path().filename().string();
    if (name == "subagents") {
        iterator_->iterator.disable_recursion_pending();
        return;
    }
    if (!fs::is_regular_file(status) || entry.path().extension() != ".jsonl") return;
    bool candidate = false;
    if (agent_ == StartAgent::claude) candidate = depth == 1 && isUUIDName(entry.path().stem().string());
    else if (agent_ == StartAgent::codex) candidate = name.starts_with("rollout-") && CodexParsers::threadID(name);
    if (!candidate) return;
    auto written = fs::last_write_time(entry.path(), error);
    FileTime modified = error ? FileTime::min()
                              : std::chrono::time_point_cast<FileTime::duration>(
                                    std::chrono::file_clock::to_sys(written));
    candidates_.emplace_back(entry.path(), modified);
}

void SearchScan::closeRoot() {
    iterator_.reset();
    std::sort(candidates_.begin(), candidates_.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first.string() < b.first.string();
    });
    if (candidates_.size() > maxFilesPerRoot) candidates_.resize(maxFilesPerRoot);
    pending.clear();
    for (auto it = candidates_.rbegin(); it != candidates_.rend(); ++it) pending.push_back(it->first);
    candidates_.clear();
}

std::string SearchScan::title(const std::string& session, StartAgent agent) const {
    if (agent != StartAgent::codex) return "";
    auto found = names_.find(session);
    if (found == names_.end()) return "";
    return SearchTranscript::oneLine(SearchTranscript::capped(found->second, SearchTranscript::maxTitleBytes));
}

SearchScan::Place SearchScan::place(const std::string& folder) const {
    if (folder.empty()) return {};
    for (const auto& candidate : places_)
        if (candidate.tree == folder || folder.starts_with(candidate.tree + "/")) return candidate;
    if (auto marker = folder.find(worktreeMarker); marker != std::string::npos && marker != 0)
        return {folder, folder.substr(0, marker)};
    return {folder, folder};
}

}  // namespace nuvik::host
