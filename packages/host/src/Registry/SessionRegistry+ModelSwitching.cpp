// Model state of the rows: a switch a client typed and the screen has not
// confirmed yet, the settings a screen confirmed, and the models Claude Code
// conversations started with.
#include "Models/ModelCommand.hpp"
#include "Models/ModelScreen.hpp"
#include "Registry/SessionRegistry+Internal.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr auto startModelLifetime = std::chrono::seconds(21'600);

const WireError& switchStillPending() {
    static const WireError error(WireErrorCode::refused,
                                 "The previous switch is still awaiting confirmation. Check the terminal or send "
                                 "your next message before switching again.");
    return error;
}

// A missing time counts as the distant past.
bool observedLater(const std::optional<Date>& a, const std::optional<Date>& b) {
    if (!a) return false;
    if (!b) return true;
    return *a > *b;
}

bool differsFrom(const SessionModel& model, const std::optional<SessionModel>& previous) {
    return !previous || model != *previous;
}

}  // namespace

asio::awaitable<std::expected<void, WireError>> SessionRegistry::beginModelSwitch(std::string sessionID) {
    using Result = std::expected<void, WireError>;
    auto self = shared_from_this();
    auto op = onStrand<Result>([self, sessionID]() -> asio::awaitable<Result> {
        if (self->modelBusy_.contains(sessionID) || self->modelPending_.contains(sessionID))
            co_return std::unexpected(switchStillPending());
        self->modelBusy_.insert(sessionID);
        co_return Result{};
    });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<void> SessionRegistry::endModelSwitch(std::string sessionID) {
    auto self = shared_from_this();
    auto op = onStrand<void>([self, sessionID]() -> asio::awaitable<void> {
        self->modelBusy_.erase(sessionID);
        co_return;
    });
    co_await std::move(op);
}

asio::awaitable<bool> SessionRegistry::hasPendingModelSwitch(std::string sessionID) {
    auto self = shared_from_this();
    auto op = onStrand<bool>([self, sessionID]() -> asio::awaitable<bool> {
        co_return self->modelPending_.contains(sessionID);
    });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<SourceResult<SessionSummary>> SessionRegistry::modelSession(std::string sessionID) {
    using Result = SourceResult<SessionSummary>;
    auto self = shared_from_this();
    auto op = onStrand<Result>([self, sessionID]() -> asio::awaitable<Result> {
        auto route = self->routeOnStrand(sessionID, SessionCapabilities::sendText);
        if (!route) co_return std::unexpected(SourceFailure(std::move(route.error())));
        auto source = route->source;
        const auto rawID = route->rawID;
        auto discovering = source->discover();
        auto rows = co_await std::move(discovering);
        if (!rows) co_return std::unexpected(std::move(rows.error()));
        auto found = std::find_if(rows->begin(), rows->end(), [&](const SessionSummary& row) { return row.id == rawID; });
        if (found == rows->end()) co_return std::unexpected(SourceFailure(SourceError::unknownSession(sessionID)));
        SessionSummary row = std::move(*found);
        // Read again after the source was awaited.
        if (auto published = self->merged_.find(sessionID); published != self->merged_.end()) {
            const auto& state = published->second.state;
            const bool resting = std::holds_alternative<SessionStateIdle>(state) ||
                                 state.needsYouReason() == NeedsYouReason::input;
            if (!resting) row.state = state;
            if (published->second.pendingPermission) row.pendingPermission = published->second.pendingPermission;
        }
        co_return row;
    });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<void> SessionRegistry::markModelSent(std::string sessionID, ModelChange change,
                                                     std::vector<SessionModel> baseline) {
    auto self = shared_from_this();
    auto op = onStrand<void>([self, sessionID, change, baseline]() -> asio::awaitable<void> {
        std::optional<SessionModel> previous;
        if (auto row = self->merged_.find(sessionID); row != self->merged_.end()) previous = row->second.model;
        self->modelPending_.insert_or_assign(sessionID, PendingModelSwitch{change, self->now_(), baseline, previous});
        auto merging = self->recomputeOnStrand();
        co_await std::move(merging);
    });
    co_await std::move(op);
}

asio::awaitable<bool> SessionRegistry::confirmModelScreen(std::string sessionID, std::string vt) {
    auto self = shared_from_this();
    auto op = onStrand<bool>([self, sessionID, vt]() -> asio::awaitable<bool> {
        auto confirming = self->confirmModelScreenOnStrand(sessionID, vt);
        co_return co_await std::move(confirming);
    });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<bool> SessionRegistry::confirmModelScreenOnStrand(std::string sessionID, std::string vt) {
    auto pending = modelPending_.find(sessionID);
    if (pending == modelPending_.end()) co_return false;
    auto row = merged_.find(sessionID);
    if (row == merged_.end()) co_return false;
    auto seen = ModelScreen::confirmations(vt, row->second.agent);
    if (seen.empty()) co_return false;
    SessionModel latest = seen.back();
    const auto& baseline = pending->second.baseline;
    if (std::find(baseline.begin(), baseline.end(), latest) != baseline.end()) co_return false;
    if (!pending->second.change.matches(latest)) co_return false;
    if (!latest.name && pending->second.change.field == ModelChangeField::effort && pending->second.previous)
        latest.name = pending->second.previous->name;
    latest.observedAt = now_();
    modelConfirmed_.insert_or_assign(sessionID, std::move(latest));
    modelPending_.erase(pending);
    auto merging = recomputeOnStrand();
    co_await std::move(merging);
    co_return true;
}

asio::awaitable<void> SessionRegistry::recordClaudeStartModel(std::optional<std::string> model,
                                                              std::string conversation) {
    auto self = shared_from_this();
    auto op = onStrand<void>([self, model, conversation]() -> asio::awaitable<void> {
        if (model) {
            SessionModel recorded;
            recorded.name = model;
            recorded.observedAt = self->now_();
            self->claudeStartModels_.insert_or_assign(conversation, std::move(recorded));
        } else {
            self->claudeStartModels_.erase(conversation);
        }
        co_return;
    });
    co_await std::move(op);
}

void SessionRegistry::decorateModels(SessionRows& rows) {
    std::erase_if(modelPending_, [&](const auto& entry) { return !rows.contains(entry.first); });
    std::erase_if(modelConfirmed_, [&](const auto& entry) { return !rows.contains(entry.first); });
    for (auto& [id, row] : rows) {
        if (auto published = merged_.find(id); published != merged_.end()) {
            const auto& before = published->second;
            const bool otherConversation =
                before.agentSessionID && row.agentSessionID && *before.agentSessionID != *row.agentSessionID;
            if (before.agent != row.agent || otherConversation) {
                modelPending_.erase(id);
                modelConfirmed_.erase(id);
            }
        }
        if (auto confirmed = modelConfirmed_.find(id); confirmed != modelConfirmed_.end()) {
            if (row.model && observedLater(row.model->observedAt, confirmed->second.observedAt))
                modelConfirmed_.erase(confirmed);
            else
                row.model = confirmed->second;
        }
        if (auto pending = modelPending_.find(id); pending != modelPending_.end()) {
            const auto& p = pending->second;
            const bool effortChange = p.change.field == ModelChangeField::effort;
            const bool overtaken = row.model && (effortChange ? row.model->effort : row.model->name) &&
                                   row.model->observedAt && *row.model->observedAt > p.sentAt &&
                                   differsFrom(*row.model, p.previous);
            if (overtaken) {
                modelPending_.erase(pending);
            } else {
                if (!row.model) row.model = SessionModel{};
                row.model->pendingChange = p.change;
            }
        }
    }
    applyClaudeStartModels(rows);
    applyLaunchModels(rows);
    for (auto& [id, row] : rows) {
        if (ModelCommand::canSwitchLive(row))
            row.capabilities.insert(SessionCapabilities::switchModel);
        else
            row.capabilities.remove(SessionCapabilities::switchModel);
    }
}

void SessionRegistry::applyClaudeStartModels(SessionRows& rows) {
    if (claudeStartModels_.empty()) return;
    const Date oldest = now_() - startModelLifetime;
    std::erase_if(claudeStartModels_, [&](const auto& entry) {
        return !entry.second.observedAt || *entry.second.observedAt <= oldest;
    });
    for (auto& [id, row] : rows) {
        if (row.agent != "claude" || !row.agentSessionID) continue;
        auto record = claudeStartModels_.find(*row.agentSessionID);
        if (record == claudeStartModels_.end()) continue;
        // At or after the record: the agent's own report stands.
        const bool rowIsNewer = row.model && row.model->observedAt &&
                                !observedLater(record->second.observedAt, row.model->observedAt);
        if (rowIsNewer)
            claudeStartModels_.erase(record);
        else
            row.model = record->second;
    }
}

}  // namespace nuvik::host
