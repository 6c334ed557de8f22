#include "Drafts/LiveDraftStore.hpp"

#include <algorithm>

#include "Drafts/LiveDraftRefusal.hpp"

namespace nuvik::host {

void LiveDraftStore::prune(Instant now) {
    const auto lifetime = std::chrono::duration_cast<Instant>(entryLifetime);
    std::erase_if(entries_, [&](const auto& item) { return now - item.second.lastUsed >= lifetime; });
    while (entries_.size() > maxEntries) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.lastUsed < b.second.lastUsed;
        });
        entries_.erase(oldest);
    }
}

std::expected<LiveDraftStore::Plan, WireError> LiveDraftStore::begin(const LiveDraft& draft, const std::string& device,
                                                                     const std::string& session, Instant now) {
    std::lock_guard lock(mutex_);
    prune(now);
    if (reserved_.contains(session)) return std::unexpected(LiveDraftRefusal::rateLimited());
    std::string key = device;
    key.push_back('\0');
    key += session;
    if (!limiter_.allow(key, now)) return std::unexpected(LiveDraftRefusal::rateLimited());

    std::string typed;
    auto found = entries_.find(session);
    if (found != entries_.end() && found->second.device == device && found->second.draft == draft.id) {
        if (found->second.instance != draft.instance || found->second.seq >= draft.seq)
            return std::unexpected(LiveDraftRefusal::stale());
        typed = found->second.typed;
    } else {
        if (found != entries_.end() && found->second.device != device && !found->second.typed.empty() &&
            now - found->second.lastUsed < std::chrono::duration_cast<Instant>(otherDeviceHold))
            return std::unexpected(LiveDraftRefusal::otherDevice());
        if (draft.seq != 1) return std::unexpected(LiveDraftRefusal::unknownDraft());
    }
    Plan plan;
    plan.edit = LiveDraftText::edit(typed, LiveDraftText::mirrored(draft.text), maxInsert);
    plan.typed = LiveDraftText::applying(plan.edit, typed);
    reserved_[session] = Reservation{device, draft.id, draft.seq, plan};
    return plan;
}

void LiveDraftStore::finish(const std::string& session, const LiveDraft& draft, Outcome outcome, Instant now) {
    std::lock_guard lock(mutex_);
    auto found = reserved_.find(session);
    if (found == reserved_.end()) return;
    const Reservation reservation = std::move(found->second);
    reserved_.erase(found);
    if (reservation.draft != draft.id || !reservation.plan) return;
    if (outcome == Outcome::lost) {
        entries_.erase(session);
        return;
    }
    std::string typed = reservation.plan->typed;
    if (outcome == Outcome::notApplied) {
        auto previous = entries_.find(session);
        const bool same = previous != entries_.end() && previous->second.device == reservation.device &&
                          previous->second.draft == draft.id;
        typed = same ? previous->second.typed : std::string();
    }
    entries_[session] = Entry{reservation.device, draft.id, draft.instance, reservation.seq, std::move(typed), now};
}

std::expected<std::optional<std::string>, WireError> LiveDraftStore::beginSubmit(const LiveDraft& draft,
                                                                                const std::string& device,
                                                                                const std::string& session,
                                                                                Instant now) {
    std::lock_guard lock(mutex_);
    prune(now);
    if (reserved_.contains(session)) return std::unexpected(LiveDraftRefusal::rateLimited());
    reserved_[session] = Reservation{device, draft.id, draft.seq, std::nullopt};
    auto found = entries_.find(session);
    if (found != entries_.end() && found->second.device == device && found->second.draft == draft.id &&
        found->second.instance == draft.instance)
        return std::optional<std::string>(found->second.typed);
    return std::optional<std::string>();
}

void LiveDraftStore::endSubmit(const std::string& session, const LiveDraft& draft,
                               std::optional<std::string> remaining, Instant now) {
    std::lock_guard lock(mutex_);
    auto found = reserved_.find(session);
    if (found == reserved_.end() || found->second.draft != draft.id || found->second.plan) return;
    const std::string device = found->second.device;
    reserved_.erase(found);
    auto entry = entries_.find(session);
    const bool matches = entry != entries_.end() && entry->second.device == device && entry->second.draft == draft.id;
    if (remaining) {
        if (matches || !remaining->empty())
            entries_[session] =
                Entry{device, draft.id, draft.instance, draft.seq == 0 ? 1 : draft.seq, std::move(*remaining), now};
    } else if (matches) {
        entries_.erase(entry);
    }
}

void LiveDraftStore::forget(const std::string& device) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& item) { return item.second.device == device; });
}

std::optional<LiveDraftStore::Entry> LiveDraftStore::entry(const std::string& session) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(session);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

bool LiveDraftStore::isReserved(const std::string& session) const {
    std::lock_guard lock(mutex_);
    return reserved_.contains(session);
}

}  // namespace nuvik::host
