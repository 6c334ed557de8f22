#pragma once
// Proof that the peer of a viewer socket is the host program: run at once for
// a privileged request, on a worker thread for every connection of a
// size-controlled session, or in a re-executed keeper for watch requests.
// Answers travel through pipes as one byte: "H" (the host) or "O" (other).

#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "Peer/PeerIdentity.hpp"

namespace nuvik::keeper {

class HostAdmission {
public:
    static constexpr int kMaxAdmissions = 6;
    static constexpr int kMaxWatchChecks = 16;

    // `host`: the expected host executable; none refuses every peer.
    // `self`: this keeper's executable, re-executed for watch checks.
    HostAdmission(std::optional<std::filesystem::path> host, std::optional<std::filesystem::path> self);
    ~HostAdmission();
    HostAdmission(const HostAdmission&) = delete;
    HostAdmission& operator=(const HostAdmission&) = delete;

    // Synchronous check on the calling thread.
    bool verifiedHost(int socket) const;

    // Starts a check on the admission thread; the read end of its answer pipe, or -1.
    int admissionStart(int socket);

    // Starts `<self> --verify-peer` with the socket as descriptor 3; the read
    // end of its answer pipe, or -1. `pid` receives the checking process.
    int watchStart(int socket, pid_t& pid);
    // Closes the answer pipe, kills and reaps the checking process (or remembers it).
    void watchEnd(int fd, pid_t pid);
    // Reaps remembered checks that ended; returns how many remain.
    int watchReap();

    // 1 for "H", 0 for "O", -2 while nothing arrived, -1 for end of file, an error or another byte.
    static int checkAnswer(int fd);

private:
    struct Record {
        std::atomic<bool> inUse{false};
        peer::ProcessIdentity peer;
        int answerFd = -1;
    };
    void run();
    void checkAdmission(Record& record);

    std::optional<std::filesystem::path> host_;
    std::optional<std::filesystem::path> self_;
    std::array<Record, kMaxAdmissions> records_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Record*> queue_;
    bool stopping_ = false;
    std::thread worker_;  // "nuvik.tevra.admission", started on first use

    int running_ = 0;
    std::array<pid_t, kMaxWatchChecks> ended_{};
};

// `nuvik-keeper --verify-peer`: answers for the peer of the socket on
// descriptor 3 on standard output; the exit status.
int verifyPeerMain();

}  // namespace nuvik::keeper
