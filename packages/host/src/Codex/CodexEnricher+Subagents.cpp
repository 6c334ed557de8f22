#include "Codex/CodexEnricher+Internal.hpp"

namespace nuvik::host {

namespace {
constexpr auto subagentAge = std::chrono::seconds(86'400);

Date now() { return std::chrono::floor<Date::duration>(std::chrono::system_clock::now()); }
}  // namespace

std::vector<SubagentSummary> CodexEnricher::subagentsNow(const std::string& parentThreadID,
                                                         const std::vector<Rollout>& among) {
    std::vector<SubagentSummary> summaries;
    for (const auto& child : among) {
        if (child.meta.parentThreadID != parentThreadID) continue;
        if (subagentRollouts_.size() >= maxRememberedPaths && !subagentRollouts_.contains(child.meta.id))
            subagentRollouts_.clear();
        subagentRollouts_[child.meta.id] = SubagentRollout{parentThreadID, child.path};
        const auto tail = tailSummaryNow(child.path);
        SubagentSummary summary;
        summary.id = child.meta.id;
        summary.title = CodexParsers::subagentTitle(child.meta.nickname, child.meta.agentPath);
        summary.status = CodexParsers::subagentStatus(tail.status);
        if (summary.status == SubagentSummary::Status::running) summary.activityLine = tail.activity.activityLine;
        summary.startedAt = child.meta.startedAt;
        summary.lastActivityAt = tail.activity.lastActivityAt;
        summaries.push_back(summary.capped());
    }
    return summaries;
}

boost::asio::awaitable<std::vector<SubagentSummary>> CodexEnricher::subagents(std::string parentThreadID,
                                                                              std::vector<Rollout> among) {
    auto self = shared_from_this();
    auto body = [self, parentThreadID = std::move(parentThreadID),
                 among = std::move(among)]() -> boost::asio::awaitable<std::vector<SubagentSummary>> {
        co_return self->subagentsNow(parentThreadID, among);
    };
    auto op = onStrand<std::vector<SubagentSummary>>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::vector<SubagentSummary>> CodexEnricher::subagents(std::string threadID) {
    auto self = shared_from_this();
    auto body = [self, threadID = std::move(threadID)]() -> boost::asio::awaitable<std::vector<SubagentSummary>> {
        const auto rollouts = self->recentRolloutsNow(CodexTime::fileTime(now() - subagentAge), {});
        co_return self->subagentsNow(threadID, rollouts);
    };
    auto op = onStrand<std::vector<SubagentSummary>>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::optional<CodexEnricher::Entries>> CodexEnricher::subagentTranscript(
    std::string parentThreadID, std::string threadID, int limit) {
    auto self = shared_from_this();
    auto body = [self, parentThreadID = std::move(parentThreadID), threadID = std::move(threadID),
                 limit]() -> boost::asio::awaitable<std::optional<Entries>> {
        if (!self->subagentRollouts_.contains(threadID)) {
            const auto rollouts = self->recentRolloutsNow(CodexTime::fileTime(now() - subagentAge), {});
            self->subagentsNow(parentThreadID, rollouts);
        }
        const auto known = self->subagentRollouts_.find(threadID);
        if (known == self->subagentRollouts_.end() || known->second.parent != parentThreadID)
            co_return std::nullopt;
        co_return self->transcriptNow(known->second.path, limit, {});
    };
    auto op = onStrand<std::optional<Entries>>(std::move(body));
    co_return co_await std::move(op);
}

}  // namespace nuvik::host
