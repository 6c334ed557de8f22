#include "Audit/AuditLog.hpp"

#include <cerrno>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/FileDescriptor.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

struct AuditLog::State {
    std::filesystem::path url;
    Log log;
    std::atomic<int> unrecordedOutcomes{0};
};

// The log's serial queue: one thread, so work runs in the order it was queued.
struct AuditLog::Queue {
    asio::thread_pool pool{1};
};

namespace {

template <class R, class Work>
asio::awaitable<R> onQueue(asio::thread_pool& pool, Work work) {
    auto op = asio::co_spawn(
        pool.get_executor(), [work = std::move(work)]() mutable -> asio::awaitable<R> { co_return work(); },
        asio::use_awaitable);
    co_return co_await std::move(op);
}

void writeToStandardError(std::string_view message) {
    std::string line(message);
    line.push_back('\n');
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

std::expected<void, AuditLog::AppendError> appendEntry(const std::filesystem::path& url, const AuditEntry& entry,
                                                       bool sync) {
    auto encoded = WireCoding::wireEncoder().encode(entry);
    if (!encoded) return std::unexpected(AuditLog::AppendError(encoded.error()));
    if (auto appended = SecureFile::appendLine(*encoded, url, sync); !appended)
        return std::unexpected(AuditLog::AppendError(appended.error()));
    return {};
}

// The whole file; empty when it is missing, unreadable or not a plain file.
std::string readWhole(const std::filesystem::path& url) {
    FileDescriptor fd(::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st{};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::vector<AuditEntry> decodeLines(std::string_view bytes) {
    std::vector<AuditEntry> entries;
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        const auto line = bytes.substr(0, end);
        bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
        if (line.empty()) continue;
        // A torn last line or a line of a kind this build does not know is skipped.
        if (auto entry = WireCoding::decoder().decode<AuditEntry>(line)) entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace

WireError AuditLog::unavailable() {
    return WireError(WireErrorCode::refused,
                     "The host could not record this action in its audit log, so it did not run it.", true);
}

AuditLog::AuditLog(std::filesystem::path directory, Log log)
    : state_(std::make_shared<State>()), queue_(std::make_unique<Queue>()) {
    state_->url = std::move(directory) / fileName;
    state_->log = log ? std::move(log) : Log(writeToStandardError);
}

AuditLog::~AuditLog() { queue_->pool.join(); }

const std::filesystem::path& AuditLog::url() const { return state_->url; }

asio::awaitable<std::expected<void, WireError>> AuditLog::recordIntent(AuditEntry entry) {
    entry.result = AuditEntry::requested;
    auto op = onQueue<std::expected<void, WireError>>(
        queue_->pool, [state = state_, entry = std::move(entry)]() -> std::expected<void, WireError> {
            if (appendEntry(state->url, entry, true)) return {};
            state->log("nuvik-host: the audit log is unavailable; a " + std::string(rawValue(entry.kind)) +
                       " write was refused");
            return std::unexpected(unavailable());
        });
    co_return co_await std::move(op);
}

asio::awaitable<void> AuditLog::recordOutcome(AuditEntry entry) {
    auto op = onQueue<bool>(queue_->pool, [state = state_, entry = std::move(entry)] {
        if (appendEntry(state->url, entry, false)) return true;
        state->unrecordedOutcomes.fetch_add(1);
        state->log("nuvik-host: the audit log could not record the outcome of a " +
                   std::string(rawValue(entry.kind)) + " write");
        return false;
    });
    co_await std::move(op);
}

asio::awaitable<std::expected<void, AuditLog::AppendError>> AuditLog::append(AuditEntry entry) {
    auto op = onQueue<std::expected<void, AppendError>>(
        queue_->pool, [state = state_, entry = std::move(entry)] { return appendEntry(state->url, entry, false); });
    co_return co_await std::move(op);
}

asio::awaitable<std::vector<AuditEntry>> AuditLog::entries() {
    auto op = onQueue<std::vector<AuditEntry>>(queue_->pool,
                                               [state = state_] { return decodeLines(readWhole(state->url)); });
    co_return co_await std::move(op);
}

asio::awaitable<std::vector<AuditEntry>> AuditLog::outcomes() {
    auto all = entries();
    auto list = co_await std::move(all);
    std::erase_if(list, [](const AuditEntry& e) { return e.result == AuditEntry::requested; });
    co_return list;
}

int AuditLog::unrecordedOutcomes() const { return state_->unrecordedOutcomes.load(); }

bool AuditLog::settle(std::chrono::steady_clock::duration within) {
    auto marker = std::make_shared<std::promise<void>>();
    auto ran = marker->get_future();
    asio::post(queue_->pool, [marker] { marker->set_value(); });
    return ran.wait_for(within) == std::future_status::ready;
}

}  // namespace nuvik::host
