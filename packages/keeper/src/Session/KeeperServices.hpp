#pragma once
// The keeper core's seams towards its other modules: program status,
// history, resume records and idle memory give-back. Each has a do-nothing
// implementation so the session runs (without that feature) until the real
// one is plugged in by makeKeeperServices().

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::keeper {

// Scans program output for status reports, prompt marks and the queries the
// keeper answers itself; keeps the status records.
class KeeperStatus {
public:
    struct Scan {
        std::size_t consumed = 0;  // bytes scanned; less than given only when `answer` is set
        std::string answer;        // bytes to write back to the program before scanning on
        bool changed = false;      // records changed: publish the status row
        std::vector<std::string> resumeReports;  // OSC 7577 payloads, for KeeperResume::receive
    };
    virtual ~KeeperStatus() = default;
    // Scans program output (never viewer display text). Stops right after a
    // byte that produced a terminal answer.
    virtual Scan scan(std::string_view bytes, std::int64_t nowMs);
    // The watch row of the most important record without its id, or "none\n".
    virtual std::string statusRow() const;
    // The row of the record at `index` of the record order with its id, or "none\n".
    virtual std::string describeRow(std::size_t index) const;
    struct Announcement {
        std::uint8_t agent = 0;  // 0 none, 1 Claude, 2 Codex
        std::uint32_t count = 0;
    };
    // Both zero unless the last announcement naming an agent is under 15,000 ms old.
    virtual Announcement probe(std::int64_t nowMs) const;
    // End of session: clear the agent byte, drop working and blocked records.
    // Returns whether any record was removed.
    virtual bool endSession();
};

// KeeperHistory of rows scrolled off the primary screen, the shared store and idle compression.
class KeeperHistory {
public:
    struct Page {
        bool valid = false;
        std::string bytes;
        std::uint64_t next = 0;  // where the page begins; 0 when it reaches the oldest kept byte
    };
    virtual ~KeeperHistory() = default;
    // Start-up: reserve the ring (reads NUVIK_REZOZE_HISTORY_BYTES). False: exit 2.
    virtual bool reserve();
    // Opens the shared history store (NUVIK_REZOZE_HISTORY_ROOT); failure only disables spilling.
    virtual void openStore();
    virtual void closeStore();
    // `--read-history` once the pid parsed: exit status (0, or 1 on failure).
    virtual int readStored(pid_t pid);
    // One rendered row ending in LF; `replaced` rows come from a resize and are not spilled.
    virtual void acceptRow(std::string_view row, bool replaced);
    // Removes the newest `count` rows and moves every position, invalidating old cursors.
    virtual void replaceTail(std::size_t count);
    virtual std::uint64_t end() const;   // one past the newest byte
    virtual std::uint64_t kept() const;  // bytes kept: [end - kept, end)
    virtual Page page(std::uint64_t cursor, std::size_t room, std::size_t maxRows);
    // Milliseconds the loop should wait at most before the next spill try, if any.
    virtual std::optional<int> flushSpill();
    // Idle compression: whether there is work, whether a page is in progress,
    // and one step (true while the page is unfinished).
    virtual bool compressionHasWork() const;
    virtual bool compressionInProgress() const;
    virtual bool compressStep();
    // finish_session: gives the ring's memory back.
    virtual void release();
};

// KeeperResume records: lease, report inbox, "resume.v1".
class KeeperResume {
public:
    virtual ~KeeperResume() = default;
    // Lease, variables and inbox (not in fixture mode). False fails the start (exit 1).
    virtual bool open();
    // "OSC7577_TOKEN=..." and "NUVIK_REZOZE_PANE=..." entries for the child, when prepared.
    virtual std::optional<std::string> tokenEnv() const;
    virtual std::optional<std::string> paneEnv() const;
    // The home the session was started with (the text after "HOME=").
    virtual void setHome(std::string_view home);
    // The session's terminal master and child, once started.
    virtual void setSession(int master, pid_t child);
    // The datagram inbox descriptor, or -1.
    virtual int inbox() const;
    // One datagram of 1 to 4,096 bytes from the inbox, or an OSC 7577 payload.
    virtual void receive(std::string_view report);
    // Watches the recorded owner; returns `timeoutMs` capped as the owner watch needs.
    virtual int timeout(int timeoutMs);
    // In the child of a --resume start: checks and enters DIRECTORY. False: the start fails.
    virtual bool enterDirectory(const std::string& directory, const std::string& executable);
    virtual void close(bool removeRecord);
};

// Gives blank memory pages back while idle.
class KeeperGiveBack {
public:
    virtual ~KeeperGiveBack() = default;
    // One step of a pass; true while the pass is unfinished.
    virtual bool step(bool restart);
};

struct KeeperServices {
    std::unique_ptr<KeeperStatus> status;
    std::unique_ptr<KeeperHistory> history;
    std::unique_ptr<KeeperResume> resume;
    std::unique_ptr<KeeperGiveBack> giveBack;
};

// The implementations the keeper runs with.
KeeperServices makeKeeperServices();

}  // namespace nuvik::keeper
