#include "Search/AgentSearchIndex.hpp"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "Config/HostConfig.hpp"
#include "Platform/FileDescriptor.hpp"

namespace nuvik::host {
namespace asio = boost::asio;
namespace fs = std::filesystem;

struct AgentSearchIndex::Worker {
    asio::thread_pool pool{1};
};

namespace {

std::unexpected<AgentSearchError> failed(AgentSearchError::Kind kind, std::string detail = {}) {
    return std::unexpected(AgentSearchError{kind, std::move(detail)});
}
std::unexpected<AgentSearchError> unavailable() { return failed(AgentSearchError::Kind::unavailable); }
std::unexpected<AgentSearchError> cancellation() { return failed(AgentSearchError::Kind::cancelled); }

template <class T> AgentSearchIndex::Result<T> fromDatabase(std::expected<T, SearchDatabase::Failure> result) {
    if (!result) return unavailable();
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
}

fs::path resolvedFolder(const fs::path& folder) {
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr) return folder;
    return fs::path(resolved);
}

}  // namespace

std::string AgentSearchError::message() const {
    switch (kind) {
    case Kind::notSupported: return "This session does not support that";
    case Kind::unavailable: return SearchDatabase::message(SearchDatabase::Failure::unavailable);
    case Kind::folder: return "The search index folder could not be created: " + detail;
    case Kind::cancelled: return "The search was cancelled.";
    }
    return {};
}

std::shared_ptr<AgentSearchIndex> AgentSearchIndex::make(const HostConfig& config, bool isolated,
                                                         const fs::path& home, Clock::duration budget) {
    auto location = config.dataDirectory / SearchDatabase::folderName / SearchDatabase::fileName;
    return std::make_shared<AgentSearchIndex>(std::move(location), config.agentSessionSearch && !isolated, home,
                                              budget);
}

AgentSearchIndex::AgentSearchIndex(fs::path location, bool enabled, const fs::path& home, Clock::duration budget)
    : location_(std::move(location)), enabled_(enabled), home_(resolvedFolder(home)), budget_(budget),
      worker_(std::make_unique<Worker>()) {}

AgentSearchIndex::~AgentSearchIndex() { worker_->pool.join(); }

template <class Work>
auto AgentSearchIndex::onIndexThread(Work work) -> asio::awaitable<std::invoke_result_t<Work&>> {
    using R = std::invoke_result_t<Work&>;
    // The waiting caller keeps the index alive; the work holds no reference
    // of its own, so the index is never released on its own thread.
    auto op = asio::co_spawn(
        worker_->pool.get_executor(), [work = std::move(work)]() mutable -> asio::awaitable<R> { co_return work(); },
        asio::use_awaitable);
    co_return co_await std::move(op);
}

// ---- the actor's operations

asio::awaitable<AgentSearchIndex::Result<AgentSearchPage>> AgentSearchIndex::search(std::string query,
                                                                                    AgentSearchScope scope,
                                                                                    std::vector<RepoEntry> repos,
                                                                                    Cancelled cancelled) {
    auto self = shared_from_this();
    auto work = [this, query = std::move(query), scope = std::move(scope), repos = std::move(repos),
                 cancelled = std::move(cancelled)] { return searchNow(query, scope, repos, cancelled); };
    auto op = onIndexThread(std::move(work));
    co_return co_await std::move(op);
}

asio::awaitable<AgentSearchIndex::Result<bool>> AgentSearchIndex::canResume(UUID id, StartAgent agent,
                                                                            std::string folder) {
    auto self = shared_from_this();
    auto work = [this, id, agent, folder = std::move(folder)] { return canResumeNow(id, agent, folder); };
    auto op = onIndexThread(std::move(work));
    co_return co_await std::move(op);
}

asio::awaitable<bool> AgentSearchIndex::holdsConversation(UUID id, StartAgent agent, std::string folder) {
    auto self = shared_from_this();
    auto asking = canResume(id, agent, std::move(folder));
    auto answer = co_await std::move(asking);
    co_return answer.value_or(false);
}

asio::awaitable<AgentSearchIndex::Result<AgentSearchPage>> AgentSearchIndex::deleteIndex() {
    auto self = shared_from_this();
    auto op = onIndexThread([this] { return deleteNow(); });
    co_return co_await std::move(op);
}

asio::awaitable<AgentSearchIndex::Result<void>> AgentSearchIndex::finishRefresh(Cancelled cancelled) {
    auto self = shared_from_this();
    auto starting = onIndexThread([this]() -> std::optional<std::uint64_t> {
        if (!scan_) return std::nullopt;
        return scanNumber_;
    });
    auto started = co_await std::move(starting);
    if (!started) co_return Result<void>{};
    for (;;) {
        // Each step is queued anew, so whatever was asked of the index
        // meanwhile runs between two steps.
        auto stepping = onIndexThread([this, number = *started, cancelled] { return refreshStep(number, cancelled); });
        auto stepped = co_await std::move(stepping);
        if (!stepped) co_return std::unexpected(stepped.error());
        if (!*stepped) co_return Result<void>{};
    }
}

AgentSearchIndex::Result<bool> AgentSearchIndex::refreshStep(std::uint64_t started, const Cancelled& cancelled) {
    if (!scan_ || scanNumber_ != started) return false;
    if (cancelled && cancelled()) return cancellation();
    auto db = SearchDatabase::open(location_);
    if (!db) return unavailable();
    if (auto advanced = advance(*db, Clock::now() + budget_, cancelled); !advanced)
        return std::unexpected(advanced.error());
    return scan_ && scanNumber_ == started;
}

// ---- indexing

std::string AgentSearchIndex::stamp(const BoundedFile::Stat& stat) {
    const auto nanoseconds = stat.modified.time_since_epoch().count();
    auto seconds = nanoseconds / 1'000'000'000;
    auto rest = nanoseconds % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        seconds -= 1;
    }
    const double modified = static_cast<double>(seconds) + static_cast<double>(rest) / 1e9;
    return fmt::format("{}:{}", stat.size, std::bit_cast<std::uint64_t>(modified));
}

std::optional<fs::path> AgentSearchIndex::rootOf(StartAgent agent) const {
    switch (agent) {
    case StartAgent::claude: return home_ / ".claude" / "projects";
    case StartAgent::codex: return home_ / ".codex" / "sessions";
    case StartAgent::opencode: return std::nullopt;
    }
    return std::nullopt;
}

bool AgentSearchIndex::openTranscript(const fs::path& url, StartAgent agent,
                                      const std::function<void(const BoundedFile::Opened&)>& body) const {
    auto root = rootOf(agent);
    if (!root) return false;
    const std::string rootPath = root->string();
    const std::string prefix = rootPath == "/" ? rootPath : rootPath + "/";
    if (!url.string().starts_with(prefix)) return false;
    return BoundedFile::detail::withOpenedBeneath(home_, url, body);
}

bool AgentSearchIndex::sourceIsCurrent(const std::string& path, const std::string& expected, StartAgent agent) const {
    bool current = false;
    openTranscript(path, agent, [&](const BoundedFile::Opened& opened) { current = stamp(opened.stat) == expected; });
    return current;
}

AgentSearchIndex::Result<void> AgentSearchIndex::advance(SearchDatabase& db, Clock::time_point deadline,
                                                         const Cancelled& cancelled) {
    if (!scan_) return {};
    for (;;) {
        if (cancelled && cancelled()) return cancellation();
        auto step = scan_->next();
        if (std::holds_alternative<SearchScan::Finished>(step)) {
            scan_.reset();
            return {};
        }
        if (const auto* obsolete = std::get_if<SearchScan::Obsolete>(&step)) {
            if (auto begun = db.execute("BEGIN IMMEDIATE"); !begun) return unavailable();
            auto removed = remove(db, obsolete->cursor);
            if (removed) removed = fromDatabase(db.execute("COMMIT"));
            if (!removed) {
                (void)db.execute("ROLLBACK");
                return removed;
            }
            scan_->previous.erase(obsolete->path);
        } else if (const auto* file = std::get_if<SearchScan::File>(&step)) {
            const std::string path = file->url.string();
            std::optional<Cursor> old;
            if (auto found = scan_->previous.find(path); found != scan_->previous.end()) old = found->second;
            if (auto updated = update(db, file->url, file->agent, old, cancelled); !updated) return updated;
            scan_->pending.pop_back();
            scan_->previous.erase(path);
        }
        if (Clock::now() >= deadline) return {};
    }
}

AgentSearchIndex::Result<void> AgentSearchIndex::update(SearchDatabase& db, const fs::path& url, StartAgent agent,
                                                        const std::optional<Cursor>& old, const Cancelled& cancelled) {
    std::optional<Opened> opened;
    openTranscript(url, agent, [&](const BoundedFile::Opened& file) {
        Opened result;
        result.stamp = stamp(file.stat);
        result.stat = file.stat;
        result.unchanged = old && old->stamp == result.stamp &&
                           scan_->title(old->session, agent) == old->catalogTitle;
        if (!result.unchanged) result.transcript = SearchTranscript::read(file, agent, cancelled);
        opened = std::move(result);
    });

    if (old && opened && opened->unchanged) {
        // Only the catalog may have moved: place the folder anew.
        auto placed = scan_->place(old->folder);
        if (placed.tree != old->tree || placed.project != old->project)
            return fromDatabase(
                db.execute("UPDATE files SET worktree=?, project=? WHERE rowid=?", {placed.tree, placed.project, old->rowID}));
        return {};
    }

    if (cancelled && cancelled()) return cancellation();
    if (auto begun = db.execute("BEGIN IMMEDIATE"); !begun) return unavailable();
    Result<void> done;
    if (old) done = remove(db, *old);
    if (done && opened && opened->transcript)
        done = insert(db, *opened->transcript, url, agent, opened->stamp, opened->stat, cancelled);
    if (done && cancelled && cancelled()) done = cancellation();
    if (done) done = fromDatabase(db.execute("COMMIT"));
    if (!done) (void)db.execute("ROLLBACK");
    return done;
}

AgentSearchIndex::Result<void> AgentSearchIndex::remove(SearchDatabase& db, const Cursor& cursor) {
    if (auto removed = db.execute("DELETE FROM contents WHERE rowid BETWEEN ?*2097152 AND (?+1)*2097152-1",
                                  {cursor.rowID, cursor.rowID});
        !removed)
        return unavailable();
    return fromDatabase(db.execute("DELETE FROM files WHERE rowid=?", {cursor.rowID}));
}

AgentSearchIndex::Result<void> AgentSearchIndex::insert(SearchDatabase& db, const SearchTranscript& doc,
                                                        const fs::path& url, StartAgent agent,
                                                        const std::string& fileStamp, const BoundedFile::Stat& stat,
                                                        const Cancelled& cancelled) {
    std::string session;
    if (doc.id) {
        session = doc.id->uuidString();
        for (auto& c : session) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string catalogTitle = scan_->title(session, agent);
    const auto placed = scan_->place(doc.folder);
    double activity = 0;
    if (doc.lastActivity) {
        activity = static_cast<double>(doc.lastActivity->time_since_epoch().count()) / 1e6;
    } else {
        activity = static_cast<double>(stat.modified.time_since_epoch().count()) / 1e9;
    }
    auto inserted = db.execute("INSERT INTO files VALUES(?,?,?,?,?,?,?,?,?,?,?)",
                               {url.string(), fileStamp, std::string(rawValue(agent)), session, doc.folder,
                                placed.tree, placed.project, std::to_string(doc.messages.size()),
                                fmt::format("{}", activity), catalogTitle, doc.sampled ? "1" : "0"});
    if (!inserted) return unavailable();

    // Recorded, so it is not read again until it changes, but nothing of a
    // conversation that cannot be resumed is searchable.
    if (!doc.resumableID(url)) return {};

    std::string title;
    for (const auto* candidate : {&catalogTitle, &doc.customTitle, &doc.aiTitle, &doc.firstPrompt})
        if (!candidate->empty()) {
            title = *candidate;
            break;
        }
    if (title.empty()) title = std::string(rawValue(agent)) + " conversation";

    std::int64_t fileNumber = 0;
    auto reading = db.rows("SELECT last_insert_rowid()", {}, [&](const SearchDatabase::Row& row) {
        if (row.empty()) return;
        char* end = nullptr;
        errno = 0;
        const long long parsed = std::strtoll(row.front().c_str(), &end, 10);
        if (errno == 0 && end && *end == '\0' && !row.front().empty()) fileNumber = parsed;
    });
    if (!reading) return unavailable();
    // Past this number the rowids of the file's texts would overflow into
    // another file's range.
    if (fileNumber < 0 || fileNumber >= SearchDatabase::fileNumberLimit) return unavailable();
    const std::int64_t base = fileNumber * SearchDatabase::rowsPerFile;
    if (!db.execute("INSERT INTO contents(rowid,title) VALUES(?,?)", {std::to_string(base), title}))
        return unavailable();
    std::int64_t index = 0;
    for (const auto& message : doc.messages) {
        if (cancelled && cancelled()) return cancellation();
        ++index;
        if (!db.execute("INSERT INTO contents(rowid,body) VALUES(?,?)", {std::to_string(base + index), message}))
            return unavailable();
    }
    return {};
}

// ---- deleting

AgentSearchPage AgentSearchIndex::emptyPage(bool isEnabled) const {
    AgentSearchPage page;
    page.enabled = isEnabled;
    page.indexLocation = location_.string();
    return page;
}

AgentSearchIndex::Result<AgentSearchPage> AgentSearchIndex::deleteNow() {
    scan_.reset();
    FileDescriptor folder(::open(location_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        if (errno == ENOENT) return emptyPage(enabled_);
        return unavailable();
    }
    const std::string name = location_.filename().string();
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const std::string file = name + suffix;
        if (::unlinkat(folder.get(), file.c_str(), 0) != 0 && errno != ENOENT) return unavailable();
    }
    return emptyPage(enabled_);
}

}  // namespace nuvik::host
