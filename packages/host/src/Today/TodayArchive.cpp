#include "Today/TodayArchive.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "Codex/CodexParsers.hpp"
#include "Today/TodayCalendar.hpp"
#include "Today/TodayTurns.hpp"
#include "nuvik/push/PushReference.hpp"

namespace nuvik::host {
namespace asio = boost::asio;
namespace fs = std::filesystem;

struct TodayArchive::Worker {
    asio::thread_pool pool{1};
};

namespace {

double ledgerTime(const struct ::timespec& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9 - TodayCalendar::referenceOffset;
}

std::string lowercased(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Up to `count` bytes from `offset`; none on a read error.
std::optional<std::string> readAt(int descriptor, std::uint64_t offset, std::uint64_t count) {
    std::string out;
    out.resize(count);
    std::uint64_t have = 0;
    while (have < count) {
        auto got = ::pread(descriptor, out.data() + have, count - have, static_cast<off_t>(offset + have));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        have += static_cast<std::uint64_t>(got);
    }
    out.resize(have);
    return out;
}

std::optional<std::string> claudeCwd(std::string_view head) {
    std::size_t lines = 0;
    std::size_t position = 0;
    while (position < head.size() && lines < TodayArchive::repoLines) {
        auto newline = head.find('\n', position);
        if (newline == std::string_view::npos) newline = head.size();
        auto line = head.substr(position, newline - position);
        position = newline + 1;
        if (line.empty()) continue;
        ++lines;
        Json object = Json::parse(line.begin(), line.end(), nullptr, false);
        if (!object.is_object()) continue;
        if (auto cwd = object.find("cwd"); cwd != object.end() && cwd->is_string())
            return cwd->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

TodayArchive::TodayArchive(fs::path home)
    : claudeProjects_(home / ".claude" / "projects"), codexSessions_(home / ".codex" / "sessions"),
      worker_(std::make_unique<Worker>()) {}

TodayArchive::~TodayArchive() = default;

std::string TodayArchive::key(const UUID& conversation) {
    return PushReference::forSession(lowercased(conversation.uuidString()));
}

std::optional<std::string> TodayArchive::repoName(std::string_view path) {
    if (!path.starts_with("/")) return std::nullopt;
    std::string_view rest = path;
    constexpr std::string_view supacode = "/.supacode/repos/";
    constexpr std::string_view worktrees = "/.claude/worktrees/";
    if (auto at = path.find(supacode); at != std::string_view::npos) {
        rest = path.substr(at + supacode.size());
        while (rest.starts_with("/")) rest.remove_prefix(1);
        auto end = rest.find('/');
        auto first = rest.substr(0, end);
        if (first.empty()) return std::nullopt;
        return std::string(first);
    }
    if (auto at = path.find(worktrees); at != std::string_view::npos && at != 0) rest = path.substr(0, at);
    while (rest.ends_with("/")) rest.remove_suffix(1);
    auto slash = rest.rfind('/');
    auto last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last.empty()) return std::nullopt;
    return std::string(last);
}

bool TodayArchive::scan(const fs::path& root, AgentKind agent, double since, const Cancelled& cancelled,
                        std::vector<File>& into) const {
    struct ::stat rootStatus {};
    if (::lstat(root.c_str(), &rootStatus) != 0) return errno != ENOENT;
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
    if (error) return true;
    const auto stopAt = std::chrono::steady_clock::now() + scanDeadline;
    std::size_t budget = maxScanEntries;
    bool failed = false;
    const auto step = [&] {
        it.increment(error);
        if (error) failed = true;
        error.clear();
    };
    for (; it != fs::recursive_directory_iterator(); step()) {
        if ((cancelled && cancelled()) || std::chrono::steady_clock::now() >= stopAt) return true;
        if (budget == 0) break;
        --budget;
        const auto& entry = *it;
        const auto name = entry.path().filename().string();
        if (name.starts_with(".")) {
            it.disable_recursion_pending();
            continue;
        }
        struct ::stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0) {
            failed = true;
            it.disable_recursion_pending();
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            it.disable_recursion_pending();
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            // Claude keeps a conversation directly in its project folder;
            // deeper folders hold subagents and tool output.
            if (agent == AgentKind::claude && it.depth() >= 1) it.disable_recursion_pending();
            continue;
        }
        if (!S_ISREG(status.st_mode) || entry.path().extension() != ".jsonl") continue;
        const double modified = ledgerTime(status.st_mtim);
        if (modified < since) continue;
        std::optional<UUID> id;
        if (agent == AgentKind::codex) {
            if (auto thread = CodexParsers::threadID(name)) id = UUID::parse(*thread);
        } else {
            id = UUID::parse(entry.path().stem().string());
        }
        if (!id) continue;
        into.push_back(File{entry.path(), *id, agent, modified});
    }
    return budget == 0 || failed;
}

TodayArchive::Listing TodayArchive::listNow(double since, const Cancelled& cancelled) {
    ++listings_;
    std::vector<File> found;
    bool incomplete = scan(claudeProjects_, AgentKind::claude, since, cancelled, found);
    incomplete = scan(codexSessions_, AgentKind::codex, since, cancelled, found) || incomplete;
    std::stable_sort(found.begin(), found.end(), [](const File& a, const File& b) { return a.modified > b.modified; });
    {
        std::lock_guard lock(mutex_);
        index_.clear();
        // Newest first: the first file of a conversation is the one kept.
        for (const auto& file : found) index_.emplace(file.id, file);
    }
    Listing listing;
    listing.incomplete = incomplete || found.size() > maxListedFiles;
    if (found.size() > maxListedFiles) found.resize(maxListedFiles);
    listing.files = std::move(found);
    return listing;
}

TodayArchive::Backfill TodayArchive::readNow(const File& file, const Cancelled& cancelled) const {
    Backfill backfill;
    const int descriptor = ::open(file.url.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return Backfill{std::nullopt, true};
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    struct ::stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return Backfill{std::nullopt, true};
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
    if (size == 0) return backfill;
    std::string head = readAt(descriptor, 0, headBytes).value_or("");
    const std::uint64_t tailStart = size < tailBytes ? 0 : size - tailBytes;
    auto tail = readAt(descriptor, tailStart, tailBytes);
    if (!tail) return Backfill{std::nullopt, true};
    const bool large = size > tailBytes;
    if (large) {
        auto newline = tail->find('\n');
        tail->erase(0, newline == std::string::npos ? tail->size() : newline + 1);
    }
    auto parsed = TodayTurns::parse(*tail, file.agent, file.id, cancelled);
    backfill.incomplete = parsed.incomplete || (!large && tail->size() < size);
    if (large) {
        auto early = TodayTurns::parse(head, file.agent, file.id, cancelled);
        parsed.intervals.insert(parsed.intervals.end(), early.intervals.begin(), early.intervals.end());
        backfill.incomplete = true;
    }
    if (parsed.intervals.empty()) return backfill;

    std::optional<std::string> cwd;
    if (file.agent == AgentKind::claude) {
        cwd = claudeCwd(head);
    } else {
        auto newline = head.find('\n');
        if (auto meta = CodexParsers::sessionMeta(std::string_view(head).substr(0, newline))) cwd = meta->cwd;
    }
    Record record;
    record.key = key(file.id);
    record.agent = std::string(rawValue(file.agent));
    if (cwd) record.repo = repoName(*cwd);
    record.intervals = std::move(parsed.intervals);
    backfill.record = std::move(record);
    return backfill;
}

TodayArchive::Backfill TodayArchive::readNow(const UUID& conversation, double since, const Cancelled& cancelled) {
    std::optional<File> file;
    {
        std::lock_guard lock(mutex_);
        if (auto found = index_.find(conversation); found != index_.end()) file = found->second;
    }
    if (file) return readNow(*file, cancelled);
    auto listing = listNow(since, cancelled);
    {
        std::lock_guard lock(mutex_);
        if (auto found = index_.find(conversation); found != index_.end()) file = found->second;
    }
    if (!file) return Backfill{std::nullopt, listing.incomplete};
    auto backfill = readNow(*file, cancelled);
    backfill.incomplete = backfill.incomplete || listing.incomplete;
    return backfill;
}

asio::awaitable<TodayArchive::Listing> TodayArchive::files(double since, Cancelled cancelled) {
    auto op = asio::co_spawn(
        worker_->pool, [this, since, cancelled]() -> asio::awaitable<Listing> { co_return listNow(since, cancelled); },
        asio::use_awaitable);
    auto listing = co_await std::move(op);
    co_return listing;
}

asio::awaitable<TodayArchive::Backfill> TodayArchive::read(File file, Cancelled cancelled) {
    auto op = asio::co_spawn(
        worker_->pool, [this, file, cancelled]() -> asio::awaitable<Backfill> { co_return readNow(file, cancelled); },
        asio::use_awaitable);
    auto backfill = co_await std::move(op);
    co_return backfill;
}

asio::awaitable<TodayArchive::Backfill> TodayArchive::read(UUID conversation, double since, Cancelled cancelled) {
    auto op = asio::co_spawn(
        worker_->pool,
        [this, conversation, since, cancelled]() -> asio::awaitable<Backfill> {
            co_return readNow(conversation, since, cancelled);
        },
        asio::use_awaitable);
    auto backfill = co_await std::move(op);
    co_return backfill;
}

}  // namespace nuvik::host
