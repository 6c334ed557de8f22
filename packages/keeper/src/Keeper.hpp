#pragma once
// One terminal session: its start, its poll loop and its viewers.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Admission/HostAdmission.hpp"
#include "Cli/CommandLine.hpp"
#include "Session/KeeperServices.hpp"
#include "Terminal/Terminal.hpp"
#include "Viewer/Viewer.hpp"

namespace nuvik::keeper {

// Runs the keeper for a parsed command line; returns the exit status.
int keeperMain(const std::vector<std::string>& argv);

std::int64_t monotonicMs();

class Keeper {
public:
    static constexpr int kViewers = 6;
    static constexpr int kInitialColumns = 120;
    static constexpr int kInitialRows = 40;

    Keeper(Invocation invocation, KeeperServices services);
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // Start-up after parsing: reserve, open, start, loop, finish. The exit status.
    int run();

private:
    // Session start and end.
    bool startVariant();
    bool start(bool login, const std::string& shellOrExecutable, const std::optional<std::string>& directory);
    bool prepareLogin(const std::string& shell, bool setHome);
    void runChild(int reportFd);
    [[noreturn]] void childFailed(int reportFd);
    int finishSession();
    void removeSessionDirectory();

    // The loop.
    int runObserved();
    int pollReady(std::array<int, 9>& fds, unsigned writeMask, int timeoutMs);
    int computeTimeout();
    void scanOutput();
    void publishStatus();
    void endOfSession();
    void onListener();
    void onMaster();
    bool readOutput();
    void fanOut(std::string_view bytes, int except);
    void sendNotices();
    void finishCheck(int slot, int answer);
    void expireChecks(std::int64_t now);
    void produceHistoryPages();

    // Viewers.
    void closeViewer(int slot);
    void onViewer(int slot);
    void readRequest(int slot);
    void onHeader(int slot);
    void onIdleRequest(int slot, std::uint8_t letter, std::uint8_t a, std::uint8_t b);
    void onAttachedRequest(int slot, std::uint8_t letter, std::uint8_t a, std::uint8_t b);
    void onPayload(int slot);
    void onHistoryCursor(int slot, std::uint64_t cursor);
    bool privileged(int slot);
    bool busy() const;
    bool grantHeld() const { return grantHeld_; }
    void takeGrant(int slot);
    bool holdsGrant(int slot) const { return grantHeld_ && grantSlot_ == slot; }
    bool resizeSession(int columns, int rows);
    bool queueOutput(int slot, std::string_view bytes);
    bool sendBytes(int slot, std::string_view bytes);
    bool sendReply(int slot, char letter);
    bool sendGrid(int slot);
    bool sendStatus(int slot);
    void answerWatch(int slot, bool verified);
    void startProgressive(int slot, bool sized);
    void progressivePage(int slot);
    void appendEnd(int slot, bool changed);
    std::uint8_t receipt(std::size_t written, std::size_t length, bool failed) const;
    std::string encodePaste(std::string_view text, bool& ok);
    void writeViewer(int slot);

    Invocation inv_;
    KeeperServices services_;
    std::unique_ptr<HostAdmission> admission_;

    // Session.
    int listener_ = -1;
    bool socketBound_ = false;
    bool historyLinked_ = false;
    int master_ = -1;
    pid_t child_ = -1;
    std::unique_ptr<Terminal> terminal_;
    std::string home_;         // "HOME=..."
    std::string user_, logname_, shellEnv_, tmpdir_;
    std::string initialHome_;  // "NUVIK_REZOZE_INITIAL_HOME=..."
    std::string loginShell_;

    // Loop.
    std::array<Viewer, kViewers> viewers_;
    int grantSlot_ = -1;
    bool grantHeld_ = false;
    int pollFirst_ = 0;
    std::string pendingAnswer_;
    std::size_t answerOffset_ = 0;
    std::string unscanned_;
    std::optional<int> spillDelay_;
    bool previousIdle_ = false;
    std::int64_t lastActivity_ = 0;
    bool activity_ = false;
    bool giveBackArmed_ = false;
    std::int64_t giveBackArmedAt_ = 0;
    bool giveBackRunning_ = false;
    bool giveBackDone_ = false;
};

}  // namespace nuvik::keeper
