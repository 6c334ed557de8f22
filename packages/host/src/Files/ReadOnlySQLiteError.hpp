#pragma once
// Why a read of another program's SQLite database gave nothing. Carries no
// sentence for users: callers treat any of these as "nothing to read now".
#include <string>

namespace nuvik::host {

struct ReadOnlySQLiteError {
    enum class Kind {
        rejected,        // the path or a file failed a safety check (reason says which)
        queryFailed,     // the copy could not be opened, or the statement prepared or stepped
        missing,         // the database, or a folder on its way, does not exist
        movingSnapshot,  // the database was written while it was copied; try again later
        unavailable,     // for callers that cannot read the database at all
    };

    Kind kind = Kind::unavailable;
    std::string reason;

    static ReadOnlySQLiteError rejected(std::string reason) { return {Kind::rejected, std::move(reason)}; }
    static ReadOnlySQLiteError queryFailed(std::string reason) { return {Kind::queryFailed, std::move(reason)}; }
    static ReadOnlySQLiteError missing() { return {Kind::missing, {}}; }
    static ReadOnlySQLiteError movingSnapshot() { return {Kind::movingSnapshot, {}}; }
    static ReadOnlySQLiteError unavailable() { return {Kind::unavailable, {}}; }

    bool operator==(const ReadOnlySQLiteError&) const = default;
};

}  // namespace nuvik::host
