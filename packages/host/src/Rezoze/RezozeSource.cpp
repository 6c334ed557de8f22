#include "Rezoze/RezozeSource+Internal.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Rezoze/RezozeInput.hpp"
#include "Rezoze/RezozeQueue.hpp"
#include "Rezoze/RezozeScreen.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {
constexpr const char* readOnlyText = "Tevra sessions are read-only on this host.";

template <class T> SourceResult<T> failed(SourceFailure failure) { return std::unexpected(std::move(failure)); }

asio::awaitable<SourceProbe::Status> directoryStatus(std::string path) {
    co_return RezozeDirectory(path).openRoot() ? SourceProbe::Status::active() : SourceProbe::Status::inactive();
}
}  // namespace

std::shared_ptr<RezozeSource> RezozeSource::make(Options options) {
    return std::shared_ptr<RezozeSource>(new RezozeSource(std::move(options)));
}

SourceProbe RezozeSource::probe(Options options) {
    const std::string path = options.path;
    SourceProbe::Check check = [path] { return directoryStatus(path); };
    SourceProbe::Make make = [options = std::move(options)]() -> std::shared_ptr<SessionSource> {
        return RezozeSource::make(options);
    };
    return SourceProbe("rezoze", "Nuvik Tevra", std::move(check), {}, std::nullopt, std::move(make));
}

RezozeSource::RezozeSource(Options options)
    : queue_(std::make_shared<RezozeQueue>()),
      options_(std::move(options)),
      start_(options_.start),
      directory_(options_.path),
      monitor_(directory_, options_.keyboard, options_.managedSize, options_.managedSend),
      nextIdentityScan_(Clock::now()),
      nextRecoveryScan_(Clock::now()) {
    if (!options_.managedSend) writeRefusal_ = readOnlyText;
    if (options_.audit) {
        auto locate = options_.locate ? options_.locate
                                      : RezozeResumeRules::installedAgents(PlatformProcess::environment());
        recovery_.emplace(directory_, options_.resumeRules, options_.audit, std::move(locate), !options_.resumeAsRoot);
    }
    if (options_.identity) identity_ = options_.identity(queue_->executor());
}

RezozeSource::~RezozeSource() = default;

// ---- Discovery ----

asio::awaitable<std::vector<SessionSummary>> RezozeSource::pollCycle() {
    auto batch = monitor_.preparePoll();
    auto waiting = RezozeMonitor::waitForPoll(batch, options_.pollTimeoutMilliseconds);
    auto ready = co_await std::move(waiting);
    co_return monitor_.finishPoll(batch, ready);
}

std::map<std::string, std::int32_t> RezozeSource::keeperPids() const {
    std::map<std::string, std::int32_t> pids;
    for (const auto& [name, watch] : monitor_.watches()) {
        if (!watch.row || !watch.handle || !watch.handle->valid()) continue;
        if (auto peer = RezozePeer::credentials(watch.handle->get())) pids.emplace(name, peer->pid);
    }
    return pids;
}

asio::awaitable<void> RezozeSource::refreshIdentities() {
    if (!identity_) co_return;
    auto keepers = keeperPids();
    if (keepers == scannedRezozes_ && Clock::now() < nextIdentityScan_) co_return;
    scannedRezozes_ = keepers;
    nextIdentityScan_ = Clock::now() + identityInterval;
    auto scanning = identity_->scan(keepers);
    identities_ = co_await std::move(scanning);
}

asio::awaitable<std::vector<SessionSummary>> RezozeSource::discoverOnQueue(DiscoveryCoverage* coverage) {
    if (!sessions_) {
        auto cycle = pollCycle();
        sessions_ = co_await std::move(cycle);
    }
    std::vector<SessionSummary> rows = *sessions_;
    if (!monitor_.inventoryComplete()) DiscoveryCoverage::incomplete(coverage);
    auto refreshing = refreshIdentities();
    co_await std::move(refreshing);
    for (auto& row : rows) {
        auto found = identities_.find(row.id);
        row = withIdentity(std::move(row), found == identities_.end() ? std::nullopt
                                                                    : std::optional<RezozeIdentity::Found>(found->second));
    }
    co_return rows;
}

asio::awaitable<SourceResult<std::vector<SessionSummary>>> RezozeSource::discover() {
    auto self = shared_from_this();
    auto op = onQueue<std::vector<SessionSummary>>([self] { return self->discoverOnQueue(nullptr); });
    auto rows = co_await std::move(op);
    co_return rows;
}

asio::awaitable<SourceResult<RegistryDiscovery>> RezozeSource::discoverWithCoverage(DiscoveryCoverage& coverage) {
    auto self = shared_from_this();
    DiscoveryCoverage* record = &coverage;
    auto op = onQueue<std::vector<SessionSummary>>([self, record] { return self->discoverOnQueue(record); });
    auto rows = co_await std::move(op);
    co_return RegistryDiscovery{std::move(rows), {}};
}

// ---- Change stream ----

std::optional<ChangeStream> RezozeSource::changes() {
    ChangeStream stream = changed_.stream();
    std::weak_ptr<RezozeSource> weak = weak_from_this();
    const UUID token = UUID::random();
    asio::co_spawn(queue_->executor(), follow(weak, token), asio::detached);
    return stream;
}

// One follower drives the monitor; a newer one takes over and the older
// ends at its next check without touching the monitor. The loop holds the
// source only between waits, so it ends with the source.
asio::awaitable<void> RezozeSource::follow(std::weak_ptr<RezozeSource> weak, UUID token) {
    if (auto source = weak.lock()) source->follower_ = token;
    while (true) {
        auto source = weak.lock();
        if (!source || source->follower_ != token) co_return;
        auto batch = source->monitor_.preparePoll();
        const int timeout = source->options_.pollTimeoutMilliseconds;
        source.reset();
        auto waiting = RezozeMonitor::waitForPoll(batch, timeout);
        auto ready = co_await std::move(waiting);
        source = weak.lock();
        if (!source || source->follower_ != token) co_return;
        std::vector<SessionSummary> live = source->monitor_.finishPoll(batch, ready);
        auto merging = source->withSavedRows(std::move(live));
        std::vector<SessionSummary> rows = co_await std::move(merging);
        if (source->follower_ != token) co_return;
        if (!source->sessions_ || *source->sessions_ != rows) {
            source->sessions_ = std::move(rows);
            source->changed_.signal();
        }
        auto executor = source->queue_->executor();
        source.reset();
        auto yielding = asio::post(executor, asio::use_awaitable);
        co_await std::move(yielding);
    }
}

// ---- Screens ----

asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> RezozeSource::screenOnQueue(std::string name) {
    using Result = SourceResult<std::optional<ScreenSnapshot>>;
    auto endpoint = monitor_.screenEndpoint(name);
    if (!endpoint) co_return failed<std::optional<ScreenSnapshot>>(SourceError::notSupported());
    if (!reading_.insert(name).second) co_return Result(std::optional<ScreenSnapshot>{});
    auto handle = directory_.connect(*endpoint, name, RezozeDirectory::Request::screen());
    if (!handle) {
        reading_.erase(name);
        co_return Result(std::optional<ScreenSnapshot>{});
    }
    auto reading = RezozeScreen::read((*handle)->get(), name);
    auto snapshot = co_await std::move(reading);
    (*handle)->close();
    reading_.erase(name);
    if (!snapshot) co_return failed<std::optional<ScreenSnapshot>>(RezozeScreen::failure(snapshot.error()));
    // The keeper may have been replaced while it was read.
    auto now = monitor_.screenEndpoint(name);
    if (!now || !(*now == *endpoint)) co_return Result(std::optional<ScreenSnapshot>{});
    co_return Result(std::optional<ScreenSnapshot>(std::move(*snapshot)));
}

asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> RezozeSource::screen(std::string sessionID) {
    auto self = shared_from_this();
    auto op = onQueue<SourceResult<std::optional<ScreenSnapshot>>>(
        [self, sessionID] { return self->screenOnQueue(sessionID); });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<std::shared_ptr<ScreenFollower>> RezozeSource::followScreen(std::string sessionID) {
    auto self = shared_from_this();
    auto op = onQueue<std::shared_ptr<ScreenFollower>>(
        [self, sessionID]() -> asio::awaitable<std::shared_ptr<ScreenFollower>> {
            auto endpoint = self->monitor_.changeEndpoint(sessionID);
            if (!endpoint) co_return nullptr;
            auto handle = self->directory_.connect(*endpoint, sessionID, RezozeDirectory::Request::screenFollow());
            if (!handle) co_return nullptr;
            co_return std::make_shared<RezozeScreenFollower>(std::move(*handle), self->directory_, *endpoint,
                                                             sessionID);
        });
    auto follower = co_await std::move(op);
    co_return follower;
}

// ---- Managed send ----

asio::awaitable<SourceResult<void>> RezozeSource::sendOnQueue(std::string text, std::string name) {
    if (!monitor_.managedSend()) co_return failed<void>(SourceError::notSupported());
    auto target = monitor_.controlTarget(name, SessionCapabilities::sendText);
    if (!target) co_return failed<void>(RezozeInput::noGrant());
    auto bytes = RezozeInput::payload(text);
    if (!bytes) co_return failed<void>(bytes.error());
    auto handle = directory_.connect(target->endpoint, name,
                                     RezozeDirectory::Request::managedSend(static_cast<int>(bytes->size()), target->peer));
    if (!handle) co_return failed<void>(RezozeInput::noGrant());
    RezozeDirectory directory = directory_;
    RezozeDirectory::Endpoint endpoint = target->endpoint;
    auto isCurrent = [directory, endpoint, name] { return directory.contains(endpoint, name); };
    auto delivering = RezozeInput::deliver(std::move(*bytes), (*handle)->get(), isCurrent, {});
    auto delivered = co_await std::move(delivering);
    (*handle)->close();
    co_return delivered;
}

asio::awaitable<SourceResult<void>> RezozeSource::send(std::string text, std::string sessionID) {
    auto self = shared_from_this();
    auto op = onQueue<SourceResult<void>>([self, text, sessionID] { return self->sendOnQueue(text, sessionID); });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<SourceResult<void>> RezozeSource::send(TerminalKey, std::string) {
    // Keys reach keeper panes only through the keyboard path.
    co_return failed<void>(SourceError::notSupported());
}

asio::awaitable<SourceResult<void>> RezozeSource::answer(std::string, PermissionDecision, std::string) {
    co_return failed<void>(SourceError::notSupported());
}

// ---- Process roots ----

asio::awaitable<std::map<std::string, std::vector<std::int32_t>>> RezozeSource::processRoots() {
    using Roots = std::map<std::string, std::vector<std::int32_t>>;
    auto self = shared_from_this();
    auto op = onQueue<Roots>([self]() -> asio::awaitable<Roots> {
        Roots roots;
        for (const auto& [name, pid] : self->keeperPids()) roots[name] = {pid};
        co_return roots;
    });
    auto roots = co_await std::move(op);
    co_return roots;
}

// ---- Started shells ----

asio::awaitable<SourceResult<void>> RezozeSource::observeStartedShell(std::string name) {
    auto self = shared_from_this();
    auto op = onQueue<SourceResult<void>>(
        [self, name]() -> asio::awaitable<SourceResult<void>> { co_return self->observeOnQueue(name); });
    auto result = co_await std::move(op);
    co_return result;
}

}  // namespace nuvik::host
