#pragma once
// Power assertions as logind inhibitors: each one is a systemd-inhibit child
// that holds its lock while it runs a `cat` reading a pipe only we write to.
// Closing that pipe (or this process ending) ends both, releasing the lock.
#include <filesystem>
#include <map>
#include <mutex>

#include <sys/types.h>

#include "KeepAwake/PowerAssertionBackend.hpp"

namespace nuvik::host {

class LogindInhibitorBackend final : public PowerAssertionBackend {
public:
    using Log = std::function<void(std::string_view line)>;
    static constexpr std::string_view who = "nuvik-host";
    static constexpr std::string_view what = "idle:sleep";

    LogindInhibitorBackend(std::filesystem::path systemdInhibit, std::filesystem::path cat, Log log);
    ~LogindInhibitorBackend() override;
    LogindInhibitorBackend(const LogindInhibitorBackend&) = delete;
    LogindInhibitorBackend& operator=(const LogindInhibitorBackend&) = delete;

    std::optional<std::uint32_t> acquire(std::string_view reason) override;
    void release(std::uint32_t id) override;

private:
    struct Hold {
        pid_t pid = -1;
        int pipe = -1;  // the write end of the child's standard input
    };
    static void end(Hold hold);
    void logFailure(const std::string& text);

    std::filesystem::path systemdInhibit_;
    std::filesystem::path cat_;
    Log log_;
    std::mutex mutex_;
    std::map<std::uint32_t, Hold> holds_;
    std::uint32_t nextID_ = 1;
    std::string lastFailure_;
};

}  // namespace nuvik::host
