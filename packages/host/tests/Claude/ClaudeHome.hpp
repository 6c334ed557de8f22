#pragma once
// A temporary home folder with a ".claude" folder as Claude Code keeps it,
// and an enricher over it driven from the test thread.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "Claude/ClaudeCodeEnricher.hpp"
#include "Files/ISODate.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host::testing {

inline std::string jsonLine(const Json& record) { return record.dump() + "\n"; }

inline void writeFile(const std::filesystem::path& path, const std::string& bytes, bool append = false) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << bytes;
}

// Sets the modification time (and access time) of a file.
inline void setModified(const std::filesystem::path& path, Date when) {
    const auto micros = when.time_since_epoch().count();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = micros / 1'000'000;
    times[0].tv_nsec = times[1].tv_nsec = (micros % 1'000'000) * 1000;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline Date systemNow() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

struct ClaudeHome {
    TemporaryDirectory dir;
    std::filesystem::path home{dir.path()};
    std::filesystem::path base{home / ".claude"};
    IoPool pool;
    // The enricher's wall clock; starts at the real time.
    std::shared_ptr<std::atomic<std::int64_t>> clock =
        std::make_shared<std::atomic<std::int64_t>>(systemNow().time_since_epoch().count());

    Date now() const { return Date{std::chrono::microseconds(clock->load())}; }
    void advance(std::chrono::seconds by) { *clock += std::chrono::duration_cast<std::chrono::microseconds>(by).count(); }

    ClaudeCodeEnricher::Configuration configuration(std::int64_t pageBytes = 4'194'304, std::int64_t tailBytes = 1'048'576,
                                                    std::int64_t headBytes = 524'288) const {
        return {base, std::nullopt, pageBytes, tailBytes, headBytes};
    }

    std::shared_ptr<ClaudeCodeEnricher> enricher(
        ClaudeCodeEnricher::Configuration configuration,
        std::function<std::optional<Date>(std::int32_t)> processStart = [](std::int32_t) { return std::nullopt; }) {
        ClaudeCodeEnricher::Options options;
        auto shared = clock;
        options.now = [shared] { return Date{std::chrono::microseconds(shared->load())}; };
        options.processStart = std::move(processStart);
        return std::make_shared<ClaudeCodeEnricher>(pool.executor(), std::move(configuration),
                                                    std::make_shared<ProcessCommandRunner>(), std::move(options));
    }
    std::shared_ptr<ClaudeCodeEnricher> enricher() { return enricher(configuration()); }

    std::filesystem::path transcript(const std::string& cwd, const std::string& sessionId) const {
        return base / "projects" / ClaudeParsers::projectSlug(cwd) / (sessionId + ".jsonl");
    }
};

}  // namespace nuvik::host::testing
