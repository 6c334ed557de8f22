#include "ParentLinks/ParentSessionStore.hpp"

#include <set>
#include <utility>

#include "ParentLinks/ParentSessionID.hpp"
#include "Platform/SecureFile.hpp"
#include "Registry/RegistryStateFile.hpp"
#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host {

std::optional<std::filesystem::path> ParentSessionStore::fileLocation(
    const std::optional<std::filesystem::path>& stateDirectory) {
    if (!stateDirectory) return std::nullopt;
    return *stateDirectory / fileName;
}

std::map<std::string, std::string> ParentSessionStore::load(const std::optional<std::filesystem::path>& file) {
    if (!file) return {};
    auto bytes = RegistryStateFile::read(*file);
    if (!bytes) return {};
    std::map<std::string, std::string> pairs;
    auto decoded = detail::decodeErased(*bytes, [&](const Json& json, CodingPath& path) {
        coding::decodeValue(json, pairs, path);
    });
    if (!decoded) return {};

    // The map walks its children in ascending order.
    std::map<std::string, std::string> links;
    for (auto& [child, parent] : pairs) {
        if (links.size() >= maxLinks) break;
        if (child != parent && ParentSessionID::isValid(child) && ParentSessionID::isValid(parent))
            links.emplace(child, std::move(parent));
    }
    return links;
}

ParentSessionStore::ParentSessionStore(std::optional<std::filesystem::path> file)
    : links_(load(file)), fileURL_(std::move(file)) {}

bool ParentSessionStore::wouldCycle(const std::string& child, const std::string& parent) const {
    // The visited set also ends the walk when the stored links already loop.
    std::set<std::string> visited{child};
    if (!visited.insert(parent).second) return true;
    const std::string* current = &parent;
    for (;;) {
        auto next = links_.find(*current);
        if (next == links_.end()) return false;
        if (!visited.insert(next->second).second) return true;
        current = &next->second;
    }
}

std::expected<void, WireError> ParentSessionStore::record(const std::string& childId, const std::string& parentId,
                                                          bool isLive, Date at) {
    if (!ParentSessionID::isValid(childId)) return std::unexpected(WireError(WireErrorCode::refused, invalidChildMessage));
    if (!ParentSessionID::isValid(parentId))
        return std::unexpected(WireError(WireErrorCode::refused, invalidParentMessage));
    if (childId == parentId) return std::unexpected(WireError(WireErrorCode::refused, ownParentMessage));
    if (wouldCycle(childId, parentId)) return std::unexpected(WireError(WireErrorCode::refused, cycleMessage));
    if (links_.size() >= maxLinks && !links_.contains(childId))
        return std::unexpected(WireError(WireErrorCode::tooLarge, tooManyMessage));

    links_.insert_or_assign(childId, parentId);
    missingSince_.erase(childId);
    if (isLive)
        pendingUntil_.erase(childId);
    else
        pendingUntil_.insert_or_assign(childId, at + pendingWait);
    save();
    return {};
}

void ParentSessionStore::apply(std::map<std::string, SessionSummary>& sessions, Date now) {
    bool removed = false;
    const auto snapshot = links_;
    for (const auto& [child, parent] : snapshot) {
        auto row = sessions.find(child);
        if (row != sessions.end()) {
            pendingUntil_.erase(child);
            missingSince_.erase(child);
            if (row->second.parentSessionId != parent) row->second.parentSessionId = parent;
            continue;
        }
        if (auto pending = pendingUntil_.find(child); pending != pendingUntil_.end()) {
            // Never seen yet: it has its short wait to appear, no more.
            if (pending->second > now) continue;
            pendingUntil_.erase(pending);
            links_.erase(child);
            removed = true;
            continue;
        }
        auto [mark, inserted] = missingSince_.try_emplace(child, now);
        if (now - mark->second > missingGrace) {
            missingSince_.erase(mark);
            links_.erase(child);
            removed = true;
        }
    }
    if (removed) save();
}

std::optional<std::string> ParentSessionStore::parentSessionId(const std::string& childId) const {
    auto link = links_.find(childId);
    if (link == links_.end()) return std::nullopt;
    return link->second;
}

std::expected<std::optional<std::string>, WireError> ParentSessionStore::validateOptionalParent(
    const std::optional<std::string>& parentId, const std::map<std::string, SessionSummary>& merged) {
    if (!parentId) return std::optional<std::string>();
    if (!ParentSessionID::isValid(*parentId))
        return std::unexpected(WireError(WireErrorCode::refused,
                                         "Invalid --parent session id (must be 1-" +
                                             std::to_string(ParentSessionID::maxBytes) +
                                             " printable non-whitespace bytes)."));
    if (!merged.contains(*parentId))
        return std::unexpected(WireError(WireErrorCode::refused, "Parent session " + *parentId +
                                                                     " does not exist or is not live. Run nuvik ls "
                                                                     "to see live sessions."));
    return parentId;
}

void ParentSessionStore::save() const {
    if (!fileURL_) return;
    auto text = detail::encodeErased(
        [&](Json& json, CodingPath& path) { coding::encodeValue(json, links_, path); }, false);
    if (!text) return;
    // A failed write leaves the file as it was; memory stays authoritative.
    (void)SecureFile::write(*text, *fileURL_);
}

}  // namespace nuvik::host
