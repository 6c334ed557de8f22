// Resume claims: every operation runs on the strand without suspending, so
// loading, checking and saving happen as one step.
#include <algorithm>

#include <spdlog/spdlog.h>

#include "Platform/SecureFile.hpp"
#include "Registry/RegistryStateFile.hpp"
#include "Registry/SessionRegistry+Internal.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr auto cancelDelay = std::chrono::seconds(30);

WireError refusal(WireErrorCode code, std::string message) { return WireError(code, std::move(message)); }

WireError alreadyResuming(std::optional<UUID> cancellable) {
    auto error = refusal(WireErrorCode::refused, "Already resuming this conversation. Check the inbox.");
    error.resumeClaimToCancel = cancellable;
    return error;
}
WireError alreadyLive() { return refusal(WireErrorCode::refused, "This conversation is already live. Check the inbox."); }
WireError cannotVerify() {
    return refusal(WireErrorCode::refused, "Can't verify running conversations. Try again after the next scan.");
}
WireError cannotCancel() {
    return refusal(WireErrorCode::stalePrompt, "This resume can no longer be cancelled. Check the inbox.");
}

std::optional<UUID> rowConversation(const SessionSummary& row) {
    if (!row.agentSessionID) return std::nullopt;
    return UUID::parse(*row.agentSessionID);
}

// Ended keeper programs offering a restart are not running conversations.
bool runs(const SessionSummary& row, const ResumeConversation& conversation) {
    if (row.rezozeResume || row.agent != rawValue(conversation.agent)) return false;
    const auto id = rowConversation(row);
    return id && *id == conversation.id;
}

bool unidentifiedRowOf(const SessionSummary& row, StartAgent agent) {
    return !row.rezozeResume && row.agent == rawValue(agent) && !rowConversation(row);
}

std::optional<StartAgent> startAgentNamed(const std::string& name) {
    for (auto agent : allStartAgents)
        if (rawValue(agent) == name) return agent;
    return std::nullopt;
}

}  // namespace

std::expected<void, SourceError> SessionRegistry::loadResumeClaims() {
    if (loadedResumeClaims_) return {};
    if (!resumeClaimFile_) {
        loadedResumeClaims_ = true;
        return {};
    }
    auto bytes = RegistryStateFile::read(*resumeClaimFile_);
    if (!bytes) {
        if (bytes.error() == RegistryStateFile::ReadFailure::missing) {
            loadedResumeClaims_ = true;
            return {};
        }
        return std::unexpected(SourceError::commandFailed("resume claims: the file cannot be read"));
    }
    auto claims = ResumeClaimFile::decode(*bytes);
    if (!claims) return std::unexpected(SourceError::commandFailed(claims.error()));
    resumeClaims_ = std::move(*claims);
    loadedResumeClaims_ = true;
    return {};
}

std::expected<void, SourceError> SessionRegistry::saveResumeClaims(ResumeClaims claims) {
    if (resumeClaimFile_) {
        if (auto written = SecureFile::write(ResumeClaimFile::encode(claims), *resumeClaimFile_); !written)
            return std::unexpected(SourceError::commandFailed("resume claims: " + written.error().message));
    }
    resumeClaims_ = std::move(claims);
    return {};
}

SourceResult<void> SessionRegistry::checkResumeOnStrand(const ResumeConversation& conversation) {
    if (auto loaded = loadResumeClaims(); !loaded) return std::unexpected(SourceFailure(loaded.error()));
    if (auto held = resumeClaims_.find(conversation); held != resumeClaims_.end()) {
        const auto& claim = held->second;
        const bool cancellable = now_() >= claim.cancelAfter && !launchingResumes_.contains(claim.id);
        return std::unexpected(SourceFailure(alreadyResuming(cancellable ? std::optional(claim.id) : std::nullopt)));
    }
    const bool unidentifiedRow = std::any_of(merged_.begin(), merged_.end(), [&](const auto& entry) {
        return unidentifiedRowOf(entry.second, conversation.agent);
    });
    std::set<std::int32_t> identified;
    for (const auto& [id, inventory] : inventories_) identified.insert(inventory.identified.begin(), inventory.identified.end());
    const bool systemCovered = std::any_of(inventories_.begin(), inventories_.end(), [](const auto& entry) {
        return entry.second.complete && entry.second.scannedSystemProcesses;
    });
    if (!missingResumeSources_.empty() && !systemCovered) return std::unexpected(SourceFailure(cannotVerify()));
    if (unidentifiedRow) return std::unexpected(SourceFailure(cannotVerify()));
    for (const auto& source : sources_) {
        auto inventory = inventories_.find(source->id());
        if (inventory == inventories_.end() || !inventory->second.complete)
            return std::unexpected(SourceFailure(cannotVerify()));
    }
    // A process one source could not match is fine only when another did.
    for (const auto& [id, inventory] : inventories_)
        if (!std::includes(identified.begin(), identified.end(), inventory.unidentified.begin(),
                           inventory.unidentified.end()))
            return std::unexpected(SourceFailure(cannotVerify()));
    for (const auto& [id, inventory] : inventories_)
        if (inventory.live.contains(conversation)) return std::unexpected(SourceFailure(alreadyLive()));
    for (const auto& [id, row] : merged_)
        if (runs(row, conversation)) return std::unexpected(SourceFailure(alreadyLive()));
    for (const auto& [sourceID, rows] : discovered_)
        for (const auto& row : rows)
            if (runs(row, conversation)) return std::unexpected(SourceFailure(alreadyLive()));
    return {};
}

void SessionRegistry::reconcileResumeClaims() {
    if (!loadResumeClaims() || resumeClaims_.empty()) return;
    auto remaining = resumeClaims_;
    for (const auto& [id, inventory] : inventories_)
        for (const auto& conversation : inventory.live) remaining.erase(conversation);
    for (const auto& [id, row] : merged_) {
        if (row.rezozeResume) continue;
        const auto agent = startAgentNamed(row.agent);
        const auto conversation = rowConversation(row);
        if (agent && conversation) remaining.erase(ResumeConversation{*agent, *conversation});
    }
    if (remaining.size() == resumeClaims_.size()) return;
    // A failed save keeps the claims; the next publish tries again.
    if (auto saved = saveResumeClaims(std::move(remaining)); !saved)
        spdlog::warn("registry: {}", saved.error().detail);
}

asio::awaitable<SourceResult<void>> SessionRegistry::checkResumeAvailability(ResumeConversation conversation) {
    auto self = shared_from_this();
    auto op = onStrand<SourceResult<void>>([self, conversation]() -> asio::awaitable<SourceResult<void>> {
        co_return self->checkResumeOnStrand(conversation);
    });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<SourceResult<UUID>> SessionRegistry::claimResume(ResumeConversation conversation) {
    auto self = shared_from_this();
    auto op = onStrand<SourceResult<UUID>>([self, conversation]() -> asio::awaitable<SourceResult<UUID>> {
        if (auto available = self->checkResumeOnStrand(conversation); !available)
            co_return std::unexpected(available.error());
        const ResumeClaim claim{UUID::random(), self->now_() + cancelDelay};
        auto claims = self->resumeClaims_;
        claims[conversation] = claim;
        if (auto saved = self->saveResumeClaims(std::move(claims)); !saved)
            co_return std::unexpected(SourceFailure(saved.error()));
        self->launchingResumes_.insert(claim.id);
        co_return claim.id;
    });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<SourceResult<void>> SessionRegistry::finishResumeStart(ResumeConversation conversation, UUID claimID,
                                                                       bool failed) {
    auto self = shared_from_this();
    auto op = onStrand<SourceResult<void>>([self, conversation, claimID, failed]() -> asio::awaitable<SourceResult<void>> {
        self->launchingResumes_.erase(claimID);
        if (!failed) co_return SourceResult<void>{};
        auto held = self->resumeClaims_.find(conversation);
        if (held == self->resumeClaims_.end() || held->second.id != claimID) co_return SourceResult<void>{};
        auto claims = self->resumeClaims_;
        claims.erase(conversation);
        if (auto saved = self->saveResumeClaims(std::move(claims)); !saved)
            co_return std::unexpected(SourceFailure(saved.error()));
        co_return SourceResult<void>{};
    });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<SourceResult<void>> SessionRegistry::cancelResumeClaim(UUID claimID) {
    auto self = shared_from_this();
    auto op = onStrand<SourceResult<void>>([self, claimID]() -> asio::awaitable<SourceResult<void>> {
        if (auto loaded = self->loadResumeClaims(); !loaded) co_return std::unexpected(SourceFailure(loaded.error()));
        auto held = std::find_if(self->resumeClaims_.begin(), self->resumeClaims_.end(),
                                 [&](const auto& entry) { return entry.second.id == claimID; });
        if (held == self->resumeClaims_.end() || self->launchingResumes_.contains(claimID) ||
            self->now_() < held->second.cancelAfter)
            co_return std::unexpected(SourceFailure(cannotCancel()));
        auto claims = self->resumeClaims_;
        claims.erase(held->first);
        if (auto saved = self->saveResumeClaims(std::move(claims)); !saved)
            co_return std::unexpected(SourceFailure(saved.error()));
        co_return SourceResult<void>{};
    });
    auto result = co_await std::move(op);
    co_return result;
}

}  // namespace nuvik::host
