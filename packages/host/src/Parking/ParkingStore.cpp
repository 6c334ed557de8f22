#include "Parking/ParkingStore.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include "Platform/SecureFile.hpp"
#include "Registry/RegistryStateFile.hpp"
#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host {
namespace {

Date systemNow() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

bool isFailed(const SessionState& state) { return std::holds_alternative<SessionStateFailed>(state); }

}  // namespace

std::optional<std::filesystem::path> ParkingStore::fileLocation(
    const std::optional<std::filesystem::path>& parkingDirectory,
    const std::optional<std::filesystem::path>& stateDirectory) {
    if (stateDirectory) return *stateDirectory / fileName;
    if (parkingDirectory) return *parkingDirectory / fileName;
    return std::nullopt;
}

ParkingStore::ParkingStore(std::optional<std::filesystem::path> file, Clock now)
    : file_(std::move(file)), now_(now ? std::move(now) : Clock(systemNow)) {
    load();
}

void ParkingStore::load() {
    if (!file_) return;
    auto bytes = RegistryStateFile::read(*file_);
    if (!bytes) return;

    std::map<std::string, Json> entries;
    auto top = detail::decodeErased(*bytes, [&](const Json& json, CodingPath& path) {
        coding::decodeValue(json, entries, path);
    });
    if (!top) {
        // Nothing in it can be told apart; keep it for the user rather than
        // let the next save overwrite the only copy.
        auto aside = file_->parent_path() / unreadableFileName;
        std::rename(file_->c_str(), aside.c_str());
        return;
    }
    // One bad entry costs only itself.
    for (auto& [id, json] : entries) {
        try {
            ParkedSession entry;
            CodingPath path;
            coding::decodeValue(json, entry, path);
            parked_.emplace(id, std::move(entry));
        } catch (const coding::DecodingFailure&) {
        }
    }
}

void ParkingStore::save() const {
    if (!file_) return;
    auto text = detail::encodeErased(
        [&](Json& json, CodingPath& path) { coding::encodeValue(json, parked_, path); }, false);
    if (!text) return;
    // The state in memory stays authoritative; the next change writes again.
    (void)SecureFile::write(*text, *file_);
}

std::expected<void, SourceFailure> ParkingStore::park(const std::string& sessionID, std::optional<Date> until,
                                                      const std::map<std::string, SessionSummary>& merged) {
    auto row = merged.find(sessionID);
    if (row == merged.end()) return std::unexpected(SourceFailure(SourceError::unknownSession(sessionID)));
    const SessionState& state = row->second.state;
    if (state.isNeedsYou()) return std::unexpected(SourceFailure(WireError(WireErrorCode::refused, needsYouMessage)));

    const Date now = now_();
    if (until && (*until <= now || *until - now > maxSnooze))
        return std::unexpected(SourceFailure(WireError(WireErrorCode::refused, snoozeMessage)));
    if (!parked_.contains(sessionID) && parked_.size() >= maxParked)
        return std::unexpected(SourceFailure(WireError(WireErrorCode::tooLarge, tooManyMessage)));

    parked_.insert_or_assign(sessionID, ParkedSession{SessionParking{now, until}, isFailed(state)});
    save();
    return {};
}

bool ParkingStore::unpark(const std::string& sessionID) {
    if (parked_.erase(sessionID) == 0) return false;
    save();
    return true;
}

void ParkingStore::decorate(std::map<std::string, SessionSummary>& rows, Date now) {
    for (auto& [id, row] : rows) row.capabilities.insert(SessionCapabilities::park);

    bool changed = false;
    const auto snapshot = parked_;
    for (const auto& [id, entry] : snapshot) {
        auto found = rows.find(id);
        if (found == rows.end()) {
            auto [mark, inserted] = parkedMissingSince_.try_emplace(id, now);
            if (now - mark->second > missingLifetime) {
                parked_.erase(id);
                parkedMissingSince_.erase(mark);
                changed = true;
            }
            continue;
        }
        parkedMissingSince_.erase(id);

        SessionSummary& row = found->second;
        if (!entry.parking.hides(row.state, now)) {
            parked_.erase(id);
            changed = true;
            continue;
        }
        const bool failed = isFailed(row.state);
        if (failed && !entry.parkedWhileFailed) {
            parked_.erase(id);
            changed = true;
            continue;
        }
        if (!failed && entry.parkedWhileFailed) {
            parked_[id].parkedWhileFailed = false;
            changed = true;
        }
        row.parking = entry.parking;
    }
    if (changed) save();
}

}  // namespace nuvik::host
