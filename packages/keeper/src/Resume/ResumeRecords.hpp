#pragma once
// The session's resume record: which program runs in it and how to start it
// again. Reports come in-band (OSC 7577) or as datagrams on "resume.sock";
// an accepted one is checked against the real process and kept as
// "resume.v1" for as long as that process lives in the session.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nuvik::keeper::resume {

inline constexpr const char* kRecordFile = "resume.v1";
inline constexpr const char* kInboxFile = "resume.sock";
inline constexpr const char* kAutomaticFile = "resume.automatic";
inline constexpr const char* kStableFile = "resume.stable";
inline constexpr const char* kIdentitiesVariable = "NUVIK_REZOZE_RESUME_IDENTITIES";

struct ResumeClock {
    std::function<std::int64_t()> epochMicros;  // wall clock
    std::function<std::int64_t()> monotonicMs;
    static ResumeClock system();
};

class ResumeRecords {
public:
    static constexpr std::size_t kReplayEntries = 64;
    static constexpr std::int64_t kInspectEveryMs = 1000;
    static constexpr std::int64_t kGoneForMs = 2000;
    static constexpr std::int64_t kStableAfterMicros = 60'000'000;

    explicit ResumeRecords(ResumeClock clock = ResumeClock::system());
    ~ResumeRecords();
    ResumeRecords(const ResumeRecords&) = delete;
    ResumeRecords& operator=(const ResumeRecords&) = delete;

    // In the session directory (the current one): the lease, the token and
    // pane variables and the inbox. Nothing is prepared for root or a
    // set-user-id keeper. False fails the keeper's start.
    bool open();
    bool prepared() const { return lease_ >= 0; }
    const std::optional<std::string>& tokenEnv() const { return tokenEnv_; }
    const std::optional<std::string>& paneEnv() const { return paneEnv_; }
    std::string_view token() const { return token_; }

    void setHome(std::string home) { home_ = std::move(home); }
    void setSession(int master, pid_t child) {
        master_ = master;
        child_ = child;
    }
    int inbox() const { return inbox_; }

    // One report from the program's output or the inbox.
    void receive(std::string_view report);
    // A report that passed authentication; an empty command clears.
    void record(pid_t pid, std::int64_t time, std::string_view command);
    // Watches the owner; `timeoutMs`, at most 1,000 while there is an owner.
    int timeout(int timeoutMs);
    // Closes the inbox and the lease; removes the record when asked.
    void close(bool removeRecord);

    pid_t owner() const { return owner_; }

    // In the child of a --resume start: DIRECTORY and EXECUTABLE must be the
    // ones named by `identities` ("dev ino dev ino"); then enters DIRECTORY.
    static bool enterDirectory(const std::string& directory, const std::string& executable, const char* identities);

private:
    struct ReplayEntry {
        bool used = false;
        pid_t pid = 0;
        std::uint64_t birth = 0;
        std::int64_t time = 0;
    };
    bool admitReplay(pid_t pid, std::uint64_t birth, std::int64_t time);
    bool writeRecord(const std::string& contents);
    void removeRecord();
    void forgetOwner();

    ResumeClock clock_;
    int lease_ = -1;
    int inbox_ = -1;
    bool inboxBound_ = false;
    std::string token_;
    std::optional<std::string> tokenEnv_;
    std::optional<std::string> paneEnv_;
    std::string home_;
    int master_ = -1;
    pid_t child_ = -1;

    pid_t owner_ = 0;
    std::uint64_t ownerBirth_ = 0;
    std::optional<std::int64_t> goneSince_;
    std::int64_t nextInspection_ = 0;
    bool stabilityWanted_ = false;
    std::array<ReplayEntry, kReplayEntries> clocks_{};
};

}  // namespace nuvik::keeper::resume
