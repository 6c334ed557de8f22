#include "Registry/SessionRegistry.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>

#include "Permissions/PermissionBroker.hpp"
#include "Platform/SecureFile.hpp"
#include "Registry/FrameQueue.hpp"
#include "Registry/HookMatching.hpp"
#include "Registry/SessionRegistry+Internal.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

// The highest sequence number earlier runs may have handed out, kept so a
// new run never reuses one even when the clock stepped back.
constexpr std::string_view sequenceFileName = "session-sequence";
constexpr std::uint64_t sequenceReservation = std::uint64_t{1} << 16;

std::optional<std::uint64_t> readReservedSeq(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return value;
}

std::uint64_t wallClockMilliseconds() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Date systemNow() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

asio::awaitable<void> recomputeIfAlive(std::weak_ptr<SessionRegistry> weak) {
    if (auto registry = weak.lock()) {
        auto merging = registry->recompute();
        co_await std::move(merging);
    }
}

}  // namespace

std::shared_ptr<SessionRegistry> SessionRegistry::make(asio::any_io_executor executor, Options options) {
    return std::make_shared<SessionRegistry>(std::move(executor), std::move(options));
}

SessionRegistry::SessionRegistry(asio::any_io_executor executor, Options options)
    : strand_(asio::make_strand(executor)),
      resumeClaimFile_(options.stateDirectory
                           ? std::optional<std::filesystem::path>(*options.stateDirectory / "resume-claims.json")
                           : std::nullopt),
      log_(options.deltaCapacity, 0),
      broker_(std::move(options.broker)),
      refreshInterval_(options.refreshInterval),
      now_(options.now ? std::move(options.now) : Clock(systemNow)),
      stateDirectory_(options.stateDirectory),
      parking_(ParkingStore::fileLocation(options.parkingIn, options.stateDirectory), now_),
      parentLinks_(ParentSessionStore::fileLocation(options.stateDirectory)) {
    steps_.permissionWaits = HookMatching::permissionWaits;
    steps_.mergeHooks = HookMatching::mergeHooks;
    steps_.checkScreenEvidence = HookMatching::checkScreenEvidence;
    // The steps live in the registry, so the step never outlives it.
    steps_.decorateRows = [this](SessionRows& rows, const std::map<std::string, std::string>& hookLines) {
        decorateRows(rows, hookLines);
    };
    log_ = DeltaLog(options.deltaCapacity, initialSeq(options));
    reservesSequence_ = !options.startSeq && options.stateDirectory;
    reserveSequence();
}

SessionRegistry::~SessionRegistry() {
    // The refresh loop would otherwise sleep on, and a change follower wait
    // on its stream, for nothing.
    for (auto& task : tasks_) task->cancel();
    for (auto& [id, task] : changeTasks_) task->cancel();
    for (auto& [id, queue] : subscribers_) queue->finish();
}

std::uint64_t SessionRegistry::initialSeq(const Options& options) const {
    if (options.startSeq) return *options.startSeq;
    std::uint64_t start = wallClockMilliseconds();
    if (options.stateDirectory)
        if (auto reserved = readReservedSeq(*options.stateDirectory / std::string(sequenceFileName)))
            if (*reserved < UINT64_MAX / 2) start = std::max(start, *reserved + 1);
    return start;
}

// At construction and whenever the run nears its reservation: one small file
// write per 32,768 frames.
void SessionRegistry::reserveSequence() {
    if (!reservesSequence_ || !stateDirectory_) return;
    if (reservedSeq_ && log_.currentSeq() + sequenceReservation / 2 <= *reservedSeq_) return;
    const auto file = *stateDirectory_ / std::string(sequenceFileName);
    std::uint64_t reserved = log_.currentSeq() + sequenceReservation;
    reservedSeq_ = reserved;
    if (SecureFile::ensureDirectory(*stateDirectory_))
        (void)SecureFile::write(std::to_string(reserved) + "\n", file);
}

void SessionRegistry::setMergeSteps(MergeSteps steps) { steps_ = std::move(steps); }

void SessionRegistry::registerOnStrand(std::shared_ptr<SessionSource> source) {
    const std::string id = source->id();
    loads_[id] = SourceLoadState{};
    inventories_.erase(id);
    missingResumeSources_.erase(id);
    std::erase_if(sources_, [&](const auto& s) { return s->id() == id; });
    sources_.push_back(source);
    if (started_) followChanges(std::move(source));
}

asio::awaitable<void> SessionRegistry::register_(std::shared_ptr<SessionSource> source) {
    auto self = shared_from_this();
    auto op = onStrand<void>([self, source]() -> asio::awaitable<void> {
        self->registerOnStrand(source);
        co_return;
    });
    co_await std::move(op);
}

std::shared_ptr<SessionSource> SessionRegistry::firstSource(const std::string& id) const {
    for (const auto& source : sources_)
        if (source->id() == id) return source;
    return nullptr;
}

asio::awaitable<void> SessionRegistry::use(std::shared_ptr<PullRequestProvider> pullRequests) {
    auto self = shared_from_this();
    auto op = onStrand<void>([self, pullRequests]() -> asio::awaitable<void> {
        self->pullRequestProvider_ = pullRequests;
        if (pullRequests) {
            std::weak_ptr<SessionRegistry> weak = self;
            pullRequests->setOnChange([weak]() { return recomputeIfAlive(weak); });
        }
        co_return;
    });
    co_await std::move(op);
}

asio::awaitable<void> SessionRegistry::start() {
    auto self = shared_from_this();
    auto op = onStrand<void>([self]() -> asio::awaitable<void> {
        if (self->broker_) {
            std::weak_ptr<SessionRegistry> weak = self;
            auto installing = self->broker_->setOnChange([weak]() { return recomputeIfAlive(weak); });
            co_await std::move(installing);
        }
        self->started_ = true;
        auto refreshing = self->refreshAllOnStrand();
        co_await std::move(refreshing);
        auto sources = self->sources_;
        for (auto& source : sources) self->followChanges(source);

        auto task = std::make_shared<Task>();
        auto loopStrand = asio::make_strand(self->strand_.get_inner_executor());
        task->timer = std::make_shared<asio::steady_timer>(loopStrand);
        self->tasks_.push_back(task);
        asio::co_spawn(loopStrand, refreshLoop(self, task, self->refreshInterval_), asio::detached);
    });
    co_await std::move(op);
}

asio::awaitable<void> SessionRegistry::refreshLoop(std::weak_ptr<SessionRegistry> registry, std::shared_ptr<Task> task,
                                                   Duration interval) {
    while (!task->cancelled) {
        task->timer->expires_after(interval);
        boost::system::error_code ec;
        auto sleeping = task->timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(sleeping);
        if (task->cancelled) break;
        if (auto strong = registry.lock()) {
            auto refreshing = strong->refreshAll();
            co_await std::move(refreshing);
        }
    }
}

void SessionRegistry::stopOnStrand() {
    started_ = false;
    for (auto& task : tasks_) task->cancel();
    tasks_.clear();
    for (auto& [id, task] : changeTasks_) task->cancel();
    changeTasks_.clear();
    for (auto& [id, queue] : subscribers_) queue->finish();
    subscribers_.clear();
}

asio::awaitable<void> SessionRegistry::stop() {
    auto self = shared_from_this();
    auto op = onStrand<void>([self]() -> asio::awaitable<void> {
        self->stopOnStrand();
        co_return;
    });
    co_await std::move(op);
}

std::vector<SessionSummary> SessionRegistry::sortedSessions() const {
    std::vector<SessionSummary> rows;
    rows.reserve(merged_.size());
    for (const auto& [id, row] : merged_) rows.push_back(row);
    std::stable_sort(rows.begin(), rows.end(), [](const SessionSummary& a, const SessionSummary& b) {
        if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
        return a.id < b.id;
    });
    return rows;
}

asio::awaitable<std::vector<SessionSummary>> SessionRegistry::sessions() {
    auto self = shared_from_this();
    auto op = onStrand<std::vector<SessionSummary>>(
        [self]() -> asio::awaitable<std::vector<SessionSummary>> { co_return self->sortedSessions(); });
    auto rows = co_await std::move(op);
    co_return rows;
}

asio::awaitable<std::optional<SessionSummary>> SessionRegistry::session(std::string id) {
    auto self = shared_from_this();
    auto op = onStrand<std::optional<SessionSummary>>(
        [self, id]() -> asio::awaitable<std::optional<SessionSummary>> {
            auto it = self->merged_.find(id);
            if (it == self->merged_.end()) co_return std::nullopt;
            co_return it->second;
        });
    auto row = co_await std::move(op);
    co_return row;
}

asio::awaitable<std::uint64_t> SessionRegistry::currentSeq() {
    auto self = shared_from_this();
    auto op = onStrand<std::uint64_t>(
        [self]() -> asio::awaitable<std::uint64_t> { co_return self->log_.currentSeq(); });
    auto seq = co_await std::move(op);
    co_return seq;
}

asio::awaitable<void> SessionRegistry::refreshOnStrand(std::string sourceID) {
    auto source = firstSource(sourceID);
    if (!source) co_return;
    auto loading = loadOnStrand(source);
    (void)co_await std::move(loading);
    auto merging = recomputeOnStrand();
    co_await std::move(merging);
}

asio::awaitable<void> SessionRegistry::refresh(std::string sourceID) {
    auto self = shared_from_this();
    auto op = onStrand<void>([self, sourceID]() { return self->refreshOnStrand(sourceID); });
    co_await std::move(op);
}

asio::awaitable<void> SessionRegistry::refreshAfterWrite(std::string sourceID) {
    auto op = refresh(std::move(sourceID));
    co_await std::move(op);
}

}  // namespace nuvik::host
