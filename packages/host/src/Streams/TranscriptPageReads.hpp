#pragma once
// The sessions whose transcript page read runs now, shared by every client
// connection of one server: one page read per session, a few on the host.
#include <cstddef>
#include <mutex>
#include <set>
#include <string>

namespace nuvik::host {

class TranscriptPageReads {
public:
    static constexpr std::size_t maxRunning = 4;

    // Admits a read of the session: false when one runs for it already or
    // the host runs the most it may.
    bool begin(const std::string& sessionID) {
        std::lock_guard lock(mutex_);
        if (sessions_.size() >= maxRunning) return false;
        return sessions_.insert(sessionID).second;
    }
    void end(const std::string& sessionID) {
        std::lock_guard lock(mutex_);
        sessions_.erase(sessionID);
    }
    std::size_t running() const {
        std::lock_guard lock(mutex_);
        return sessions_.size();
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string> sessions_;
};

}  // namespace nuvik::host
