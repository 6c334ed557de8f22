#include "Permissions/PermissionBroker.hpp"
#include "Permissions/QuestionFrameBudget.hpp"
#include "Registry/SessionRegistry+Internal.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

// A signal older than this goes at the next merge unless its session waits
// on a permission.
constexpr auto hookSignalLifetime = std::chrono::seconds(21600);

}  // namespace

asio::awaitable<void> SessionRegistry::record(HookSignal signal) {
    auto self = shared_from_this();
    auto op = onStrand<void>([self, signal]() -> asio::awaitable<void> {
        const std::string& key = signal.agentSessionID;
        self->hookRevisions_[key] = UUID::random();
        self->signals_.insert_or_assign(key, signal);
        if (const auto* set = std::get_if<HookActivitySet>(&signal.activity))
            self->hookActivities_[key] = set->text;
        else if (std::holds_alternative<HookActivityClear>(signal.activity))
            self->hookActivities_.erase(key);
        auto merging = self->recomputeOnStrand();
        co_await std::move(merging);
    });
    co_await std::move(op);
}

void SessionRegistry::expireHookSignals(Date now, const std::set<std::string>& keeping) {
    std::erase_if(signals_, [&](const auto& entry) {
        return now - entry.second.at >= hookSignalLifetime && !keeping.contains(entry.first);
    });
    std::erase_if(hookRevisions_, [&](const auto& entry) { return !signals_.contains(entry.first); });
    std::erase_if(hookActivities_, [&](const auto& entry) { return !signals_.contains(entry.first); });
}

asio::awaitable<void> SessionRegistry::recompute() {
    auto self = shared_from_this();
    auto op = onStrand<void>([self]() { return self->recomputeOnStrand(); });
    co_await std::move(op);
}

asio::awaitable<void> SessionRegistry::recomputeOnStrand() {
    // The only suspension of a merge: everything after it runs as one step.
    std::vector<HeldPermission> held;
    if (broker_) {
        auto fetching = broker_->held();
        held = co_await std::move(fetching);
    }
    const Date now = now_();
    SessionRows rows = discoveredRowsOnStrand();

    // Read through references, so the later steps see the signals that
    // expiry leaves.
    const std::vector<std::string> ids = sourceIDsOnStrand();
    const HookMatchState matchState{signals_, hookActivities_, routes_, ids, merged_, now};
    permissionWaitKeys_ = steps_.permissionWaits ? steps_.permissionWaits(rows, permissionWaitKeys_, held, matchState)
                                                 : std::map<std::string, std::string>{};
    std::set<std::string> unidentifiedRows;
    std::set<std::string> protectedKeys;
    std::set<std::string> identifiedKeys;
    for (const auto& [sessionID, key] : permissionWaitKeys_) {
        protectedKeys.insert(key);
        auto row = rows.find(sessionID);
        if (row == rows.end() || !row->second.agentSessionID)
            unidentifiedRows.insert(sessionID);
        else
            identifiedKeys.insert(key);
    }
    expireHookSignals(now, protectedKeys);

    HookMerge hooks;
    if (steps_.mergeHooks) {
        std::set<std::string> unidentifiedKeys;
        std::set_difference(protectedKeys.begin(), protectedKeys.end(), identifiedKeys.begin(), identifiedKeys.end(),
                            std::inserter(unidentifiedKeys, unidentifiedKeys.end()));
        hooks = steps_.mergeHooks(rows, held, unidentifiedKeys, matchState);
    }

    // No client can answer a prompt whose session the hooks cannot name.
    for (const auto& sessionID : unidentifiedRows) {
        auto row = rows.find(sessionID);
        if (row == rows.end()) continue;
        row->second.state = SessionState::needsYou(NeedsYouReason::permission);
        row->second.statusSource = StatusSource::hook;
        row->second.pendingPermission.reset();
        row->second.capabilities.remove(SessionCapabilities::answerPermission);
    }

    if (steps_.checkScreenEvidence) steps_.checkScreenEvidence(rows, hooks.matchedKeys, unverifiedScreen_, matchState);
    decorateModels(rows);
    decorateSheetInput(rows);
    if (steps_.decorateRows) steps_.decorateRows(rows, hooks.hookLines);
    decorateTranscriptPages(rows);
    decorateBroadcasts(rows);
    decorateSendQueuedNow(rows);
    // Key-sheet, broadcast and send-now decorations come with the
    // subsystems that own those offers.
    parking_.decorate(rows, now);
    parentLinks_.apply(rows, now);
    hookKeys_ = std::move(hooks.matchedKeys);
    fitQuestions(rows);
    publish(std::move(rows));
}

asio::awaitable<std::optional<HookSignal>> SessionRegistry::signal(std::string hookKey) {
    using Result = std::optional<HookSignal>;
    auto self = shared_from_this();
    auto op = onStrand<Result>([self, hookKey]() -> asio::awaitable<Result> {
        auto it = self->signals_.find(hookKey);
        if (it == self->signals_.end()) co_return std::nullopt;
        co_return it->second;
    });
    auto found = co_await std::move(op);
    co_return found;
}

asio::awaitable<std::optional<std::string>> SessionRegistry::hookActivity(std::string hookKey) {
    using Result = std::optional<std::string>;
    auto self = shared_from_this();
    auto op = onStrand<Result>([self, hookKey]() -> asio::awaitable<Result> {
        auto it = self->hookActivities_.find(hookKey);
        if (it == self->hookActivities_.end()) co_return std::nullopt;
        co_return it->second;
    });
    auto found = co_await std::move(op);
    co_return found;
}

asio::awaitable<std::optional<std::string>> SessionRegistry::hookKey(std::string sessionID) {
    using Result = std::optional<std::string>;
    auto self = shared_from_this();
    auto op = onStrand<Result>([self, sessionID]() -> asio::awaitable<Result> {
        auto it = self->hookKeys_.find(sessionID);
        if (it == self->hookKeys_.end()) co_return std::nullopt;
        co_return it->second;
    });
    auto found = co_await std::move(op);
    co_return found;
}

asio::awaitable<std::optional<UUID>> SessionRegistry::hookRevision(std::string hookKey) {
    using Result = std::optional<UUID>;
    auto self = shared_from_this();
    auto op = onStrand<Result>([self, hookKey]() -> asio::awaitable<Result> {
        auto it = self->hookRevisions_.find(hookKey);
        if (it == self->hookRevisions_.end()) co_return std::nullopt;
        co_return it->second;
    });
    auto found = co_await std::move(op);
    co_return found;
}

}  // namespace nuvik::host
