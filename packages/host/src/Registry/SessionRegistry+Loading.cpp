#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Registry/PiHistoryJoin.hpp"
#include "Registry/RegistryDiscovery.hpp"
#include "Registry/SessionRegistry+Internal.hpp"
#include "nuvik/broadcast/BroadcastState.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::size_t maxAgentSessionIDCharacters = 256;
constexpr std::int64_t maxTitleCharacters = 200;

// The first scalar of a (valid UTF-8) cluster.
char32_t firstScalar(std::string_view cluster) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(cluster[i]); };
    if (cluster.empty()) return 0;
    const unsigned char lead = byte(0);
    if (lead < 0x80) return lead;
    if ((lead >> 5) == 0x6 && cluster.size() >= 2) return ((lead & 0x1F) << 6) | (byte(1) & 0x3F);
    if ((lead >> 4) == 0xE && cluster.size() >= 3)
        return ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    if ((lead >> 3) == 0x1E && cluster.size() >= 4)
        return ((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    return 0xFFFD;
}

// The words of the line joined by single spaces: every white-space or
// line-break character separates, and empty pieces are dropped.
std::string oneLine(std::string_view text) {
    std::string out;
    bool pendingSpace = false;
    for (const std::string& cluster : text::graphemes(text)) {
        if (text::isWhiteSpaceOrLineBreak(firstScalar(cluster))) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out.push_back(' ');
        pendingSpace = false;
        out += cluster;
    }
    return out;
}

}  // namespace

asio::awaitable<bool> SessionRegistry::load(std::shared_ptr<SessionSource> source) {
    auto self = shared_from_this();
    auto op = onStrand<bool>([self, source]() { return self->loadOnStrand(source); });
    bool stored = co_await std::move(op);
    co_return stored;
}

asio::awaitable<bool> SessionRegistry::loadOnStrand(std::shared_ptr<SessionSource> source) {
    const std::string id = source->id();
    if (!firstSource(id)) co_return false;
    auto state = loads_.find(id);
    if (state == loads_.end()) co_return false;
    const std::uint64_t number = ++state->second.startedSeq;
    const UUID epoch = state->second.epoch;

    // Shared, so a source that lets a child task outlive its discovery can
    // still mark it safely.
    auto coverage = std::make_shared<DiscoveryCoverage>();
    std::optional<RegistryDiscovery> found;
    try {
        auto discovering = discoverForRegistry(source, *coverage);
        auto result = co_await std::move(discovering);
        if (result) found = std::move(*result);
    } catch (...) {
        // A source that throws has failed this discovery like any other.
    }

    if (!found) {
        auto now = loads_.find(id);
        if (now != loads_.end() && now->second.epoch == epoch && now->second.startedSeq == number &&
            now->second.storedSeq < number) {
            now->second.storedSeq = number;
            if (auto rows = discovered_.find(id); rows != discovered_.end())
                for (const auto& row : rows->second) {
                    terminalRecipients_.erase(row.id);
                    if (auto route = routes_.find(row.id); route != routes_.end()) route->second.sheetRecipient.reset();
                    sheetOffers_.erase(row.id);
                }
            inventories_.erase(id);
        }
        co_return false;
    }

    // Key-sheet recipients of the rows that take sheet input.
    auto askingKeyboards = sheetRecipients(source, found->sessions);
    const auto keyboards = co_await std::move(askingKeyboards);
    // No source here offers terminal broadcast yet, so that map stays empty.
    std::map<std::string, std::shared_ptr<const TerminalBroadcastRecipient>> recipients;

    auto now = loads_.find(id);
    if (now == loads_.end() || now->second.epoch != epoch || now->second.storedSeq >= number) co_return false;
    now->second.storedSeq = number;
    store(found->sessions, source, found->hookThreads, recipients, keyboards);
    if (found->sessions.size() <= maxRowsPerSource)
        inventories_[id] = coverage->snapshot();
    else
        inventories_.erase(id);
    co_return true;
}

void SessionRegistry::store(const std::vector<SessionSummary>& rows, const std::shared_ptr<SessionSource>& source,
                            const std::map<std::string, std::string>& hookThreads,
                            const std::map<std::string, std::shared_ptr<const TerminalBroadcastRecipient>>& recipients,
                            const std::map<std::string, std::shared_ptr<const SheetRecipient>>& keyboards) {
    const std::string id = source->id();
    const std::string prefix = id + ":";
    std::vector<SessionSummary> kept;
    kept.reserve(std::min(rows.size(), maxRowsPerSource));
    std::set<std::string> keptIDs;
    for (std::size_t position = 0; position < rows.size() && position < maxRowsPerSource; ++position) {
        SessionSummary row = rows[position];
        const std::string rawID = row.id;
        const std::string publicID = rawID.starts_with(prefix) ? rawID : prefix + rawID;

        if (auto recipient = recipients.find(rawID); recipient != recipients.end())
            terminalRecipients_[publicID] = recipient->second;
        else
            terminalRecipients_.erase(publicID);
        Route route{source, rawID, std::nullopt, nullptr};
        if (auto thread = hookThreads.find(rawID); thread != hookThreads.end())
            route.codexHookThreadID = thread->second;
        if (auto keyboard = keyboards.find(rawID); keyboard != keyboards.end()) route.sheetRecipient = keyboard->second;
        routes_[publicID] = std::move(route);

        row.id = publicID;
        if (row.agentSessionID &&
            (row.agentSessionID->empty() || text::graphemeCount(*row.agentSessionID) > maxAgentSessionIDCharacters))
            row.agentSessionID.reset();
        if (row.source.empty()) row.source = id;
        row.title = WireLimits::truncate(row.title, maxTitleCharacters);
        if (row.preview) row.preview = WireLimits::truncate(*row.preview, WireLimits::maxPreviewCharacters);
        if (row.inboxRow && row.inboxRow->activityLine)
            row.inboxRow->activityLine =
                WireLimits::truncate(oneLine(*row.inboxRow->activityLine), WireLimits::maxActivityCharacters);
        if (!broadcastState(row)) row.broadcastRevision.reset();
        row.repositoryAttachmentTarget.reset();
        if (row.cwd && row.cwd->starts_with("/") && row.repoRoot && row.source != "pi" &&
            row.capabilities.contains(SessionCapabilities::sendText) && steps_.attachmentTarget)
            row.repositoryAttachmentTarget = steps_.attachmentTarget(*row.cwd);
        row.capabilities.remove(SessionCapabilities::storeAttachmentInRepository);

        keptIDs.insert(row.id);
        kept.push_back(std::move(row));
    }
    if (auto before = discovered_.find(id); before != discovered_.end())
        for (const auto& row : before->second)
            if (!keptIDs.contains(row.id)) {
                terminalRecipients_.erase(row.id);
                routes_.erase(row.id);
                // An offer for a row that is gone would outlive it otherwise.
                sheetOffers_.erase(row.id);
            }
    discovered_[id] = std::move(kept);
}

asio::awaitable<void> SessionRegistry::refreshAllOnStrand() {
    const std::vector<std::string> ids = sourceIDsOnStrand();
    for (const auto& id : ids) {
        if (auto source = firstSource(id)) {
            auto loading = loadOnStrand(source);
            (void)co_await std::move(loading);
        }
    }
    auto merging = recomputeOnStrand();
    co_await std::move(merging);
}

asio::awaitable<void> SessionRegistry::refreshAll() {
    auto self = shared_from_this();
    auto op = onStrand<void>([self]() { return self->refreshAllOnStrand(); });
    co_await std::move(op);
}

void SessionRegistry::followChanges(std::shared_ptr<SessionSource> source) {
    const std::string id = source->id();
    auto stream = source->changes();
    if (auto running = changeTasks_.find(id); running != changeTasks_.end()) running->second->cancel();
    auto task = std::make_shared<Task>();
    changeTasks_[id] = task;
    if (!stream) return;
    task->followerStrand = asio::make_strand(strand_.get_inner_executor());
    asio::co_spawn(*task->followerStrand, followLoop(weak_from_this(), task, std::move(*stream), id), asio::detached);
}

// A stream never ends by itself: the follower runs until its task is
// cancelled, by stop(), by the source's replacement or removal, or by the
// registry's end.
asio::awaitable<void> SessionRegistry::followLoop(std::weak_ptr<SessionRegistry> registry, std::shared_ptr<Task> task,
                                                  ChangeStream stream, std::string sourceID) {
    while (!task->cancelled) {
        boost::system::error_code ec;
        auto waiting = stream.next(
            asio::bind_cancellation_slot(task->endWait.slot(), asio::redirect_error(asio::use_awaitable, ec)));
        co_await std::move(waiting);
        if (ec || task->cancelled) co_return;
        auto strong = registry.lock();
        if (!strong) co_return;
        auto refreshing = strong->refresh(sourceID);
        co_await std::move(refreshing);
    }
}

SessionRows SessionRegistry::discoveredRowsOnStrand() {
    SessionRows rows;
    for (const auto& [id, list] : discovered_)
        for (const auto& row : list) rows.insert_or_assign(row.id, row);
    static const std::vector<SessionSummary> none;
    auto pi = discovered_.find(std::string(PiHistoryJoin::piSourceID));
    const auto& piRows = pi == discovered_.end() ? none : pi->second;
    PiHistoryJoin::join(rows, std::span<const SessionSummary>(piRows), routes_, transcriptRoutes_);
    // The Roro join and the Paradev reconciliation belong to those app
    // sources, which this host does not have yet.
    return rows;
}

asio::awaitable<SessionRows> SessionRegistry::discoveredRowsWithHistory() {
    auto self = shared_from_this();
    auto op = onStrand<SessionRows>(
        [self]() -> asio::awaitable<SessionRows> { co_return self->discoveredRowsOnStrand(); });
    auto rows = co_await std::move(op);
    co_return rows;
}

asio::awaitable<std::optional<DiscoveryCoverage::Inventory>> SessionRegistry::inventory(std::string sourceID) {
    using Result = std::optional<DiscoveryCoverage::Inventory>;
    auto self = shared_from_this();
    auto op = onStrand<Result>([self, sourceID]() -> asio::awaitable<Result> {
        auto it = self->inventories_.find(sourceID);
        if (it == self->inventories_.end()) co_return std::nullopt;
        co_return it->second;
    });
    auto found = co_await std::move(op);
    co_return found;
}

asio::awaitable<std::optional<SessionRegistry::SourceLoadState>> SessionRegistry::loadState(std::string sourceID) {
    using Result = std::optional<SourceLoadState>;
    auto self = shared_from_this();
    auto op = onStrand<Result>([self, sourceID]() -> asio::awaitable<Result> {
        auto it = self->loads_.find(sourceID);
        if (it == self->loads_.end()) co_return std::nullopt;
        co_return it->second;
    });
    auto found = co_await std::move(op);
    co_return found;
}

asio::awaitable<std::set<std::string>> SessionRegistry::missingResumeSources() {
    auto self = shared_from_this();
    auto op = onStrand<std::set<std::string>>(
        [self]() -> asio::awaitable<std::set<std::string>> { co_return self->missingResumeSources_; });
    auto ids = co_await std::move(op);
    co_return ids;
}

}  // namespace nuvik::host
