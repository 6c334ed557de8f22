#pragma once
// The parked (snoozed) sessions of the registry and "parking.json".
//
// The registry owns one store and uses it only from its own executor: `park`
// and `unpark` for the clients' frames (then it recomputes), and `decorate`
// on the merged rows of every recompute. Parking ends by itself when the
// session comes to need the user, when the snooze passes, when a session
// that was healthy at parking time fails, or when it has been missing from
// the rows for a week. The host hides nothing: clients read the row's
// `parking`.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Parking/ParkedSession.hpp"
#include "Sources/SessionSource.hpp"
#include "nuvik/session/SessionSummary.hpp"

namespace nuvik::host {

class ParkingStore {
public:
    using Clock = std::function<Date()>;

    static constexpr std::string_view fileName = "parking.json";
    // The copy of a "parking.json" that was not a JSON object at all, kept for
    // the user instead of being overwritten by the next save.
    static constexpr std::string_view unreadableFileName = "parking.json.corrupt";
    static constexpr std::size_t maxParked = 1000;
    static constexpr std::chrono::seconds maxSnooze{2'592'000};
    static constexpr std::chrono::seconds missingLifetime{604'800};

    static inline const std::string needsYouMessage = "This session needs you. Answer it before parking it.";
    static inline const std::string snoozeMessage = "Choose a snooze time within the next 30 days.";
    static inline const std::string tooManyMessage = "Too many parked sessions. Unpark some first.";

    // "parking.json" in the state directory, else in the parking directory,
    // else none (parking is then kept in memory only).
    static std::optional<std::filesystem::path> fileLocation(
        const std::optional<std::filesystem::path>& parkingDirectory,
        const std::optional<std::filesystem::path>& stateDirectory);

    // Loads the file. Entries are read one by one: an entry that does not
    // decode is skipped and the others stay parked. A file that is not a JSON
    // object at all is moved aside to `unreadableFileName`. Nothing is
    // reported. Without `now`, the system clock.
    explicit ParkingStore(std::optional<std::filesystem::path> file, Clock now = {});

    // Parks the row `sessionID` of `merged` (the registry's published rows)
    // until `until`, or until unparked. Fails with SourceError::unknownSession,
    // or a WireError (refused, tooLarge) and then changes nothing. On success
    // the file is saved; the caller recomputes.
    std::expected<void, SourceFailure> park(const std::string& sessionID, std::optional<Date> until,
                                            const std::map<std::string, SessionSummary>& merged);

    // True when the session was parked: the entry is gone and the file saved,
    // and the caller recomputes. False: nothing changed, nothing was written.
    bool unpark(const std::string& sessionID);

    // Gives every row the park capability and the rows whose parking is in
    // force their `parking`; ends the parkings that no longer hold and saves
    // when it ended any. Never clears a row's `parking`.
    void decorate(std::map<std::string, SessionSummary>& rows, Date now);

    const std::map<std::string, ParkedSession>& parked() const { return parked_; }
    // When a parked session was first missed from the rows; memory only.
    const std::map<std::string, Date>& missingSince() const { return parkedMissingSince_; }
    const std::optional<std::filesystem::path>& file() const { return file_; }

private:
    void load();
    void save() const;

    std::map<std::string, ParkedSession> parked_;
    std::map<std::string, Date> parkedMissingSince_;
    std::optional<std::filesystem::path> file_;
    Clock now_;
};

}  // namespace nuvik::host
