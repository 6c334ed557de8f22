#pragma once
// One long-lived watch connection per keeper session: the keeper's
// capability line says what the host may do, its status rows become the
// session's row, and the connection's peer is the keeper process that later
// connections must reach. A plain value owned by the keeper source; nothing
// it does is reported: a failing watch is dropped and retried at the next scan.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <poll.h>

#include <boost/asio/awaitable.hpp>

#include "Broadcast/BroadcastStatus.hpp"
#include "Rezoze/RezozeDirectory.hpp"
#include "nuvik/session/SessionSummary.hpp"

namespace nuvik::host {

class RezozeMonitor {
public:
    using Clock = std::chrono::steady_clock;
    using WatchMode = RezozeDirectory::WatchMode;

    static constexpr std::size_t maxWatches = 16;
    static constexpr std::int64_t bytesPerScan = 65'536;
    static constexpr std::size_t maxLineBytes = 2'399;
    static constexpr auto lineDeadline = std::chrono::seconds(2);
    static constexpr auto scanInterval = std::chrono::seconds(1);

    struct Watch {
        RezozeDirectory::Endpoint endpoint;
        RezozeHandle handle;
        WatchMode mode = WatchMode::preview;
        UUID instance{};
        bool requestedSize = false;
        bool requestedManaged = false;
        bool supportsKeyboard = false;
        bool supportsNotices = false;
        SessionCapabilities capabilities;
        std::optional<SessionSummary> row;
        std::optional<BroadcastStatus> broadcastStatus;
        std::string pending;
        std::optional<Clock::time_point> deadline;
        std::int64_t remainingBytes = bytesPerScan;
    };

    struct ControlTarget {
        RezozeDirectory::Endpoint endpoint;
        RezozePeer::Token peer{};
    };

    struct KeyboardTarget {
        RezozeDirectory::Endpoint endpoint;
        RezozePeer::Token peer{};
        bool notify = false;
    };

    struct PollBatch {
        std::vector<std::string> names;
        std::vector<RezozeHandle> handles;
        std::vector<pollfd> descriptors;
    };

    RezozeMonitor(RezozeDirectory directory, bool keyboard, bool managedSize, bool managedSend);

    const RezozeDirectory& directory() const { return directory_; }
    bool keyboard() const { return keyboard_; }
    bool managedSize() const { return managedSize_; }
    bool managedSend() const { return managedSend_; }
    const std::map<std::string, Watch>& watches() const { return watches_; }
    const std::optional<std::set<std::string>>& expected() const { return expected_; }

    // Lists the folder, drops changed watches, opens new ones.
    void scan();

    // One poll cycle: prepare, wait (suspending or blocking), finish.
    PollBatch preparePoll();
    static boost::asio::awaitable<std::vector<pollfd>> waitForPoll(PollBatch batch, int timeoutMilliseconds);
    std::vector<SessionSummary> finishPoll(const PollBatch& batch, const std::vector<pollfd>& ready);
    // The whole cycle with a blocking 250 ms poll(2).
    std::vector<SessionSummary> pollSessions();

    // Rows of every watch that has one, in name order.
    std::vector<SessionSummary> rows() const;

    std::optional<ControlTarget> controlTarget(const std::string& name, SessionCapabilities needs) const;
    std::optional<RezozeDirectory::Endpoint> screenEndpoint(const std::string& name) const;
    std::optional<RezozeDirectory::Endpoint> changeEndpoint(const std::string& name) const;
    std::optional<KeyboardTarget> keyboardTarget(const std::string& name, const UUID& instance) const;
    bool inventoryComplete() const;

    // Reads one readable watch; drops it on failure; falls back to a lower
    // mode when the keeper sent no capability line.
    void readReadyWatch(const std::string& name);

private:
    std::optional<Watch> open(const std::string& name, const RezozeDirectory::Endpoint& endpoint, WatchMode mode) const;
    WatchMode initialMode() const;
    // False: the watch failed.
    bool read(const std::string& name, Watch& watch);
    bool readCapabilities(Watch& watch);

    RezozeDirectory directory_;
    bool keyboard_;
    bool managedSize_;
    bool managedSend_;
    std::map<std::string, Watch> watches_;
    std::optional<std::set<std::string>> expected_;
    Clock::time_point nextScan_;
};

}  // namespace nuvik::host
