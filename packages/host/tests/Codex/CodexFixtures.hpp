#pragma once
// A Codex home folder as Codex leaves it: dated rollouts under "sessions",
// the session index, writer lock files. Built in a temporary folder.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "Files/ISODate.hpp"
#include "Transcripts/TranscriptFixtures.hpp"
#include "nuvik/WireCoding.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host::testing {

inline Date at(const std::string& iso) { return *ISODate::parse(std::string_view(iso)); }

inline std::string isoText(Date date) {
    return DateCoding::format(std::chrono::floor<std::chrono::seconds>(date));
}

// Sets a file's modification time (and access time) without following a link.
inline void setModified(const std::filesystem::path& path, Date when) {
    const auto micros = when.time_since_epoch().count();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = micros / 1'000'000;
    times[0].tv_nsec = times[1].tv_nsec = (micros % 1'000'000) * 1'000;
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

struct MetaFields {
    MetaFields(std::string id, std::string cwd, std::optional<std::string> startedAt = std::nullopt,
               std::optional<std::string> parent = std::nullopt, std::optional<std::string> nickname = std::nullopt,
               std::optional<std::string> agentPath = std::nullopt)
        : id(std::move(id)), cwd(std::move(cwd)), startedAt(std::move(startedAt)), parent(std::move(parent)),
          nickname(std::move(nickname)), agentPath(std::move(agentPath)) {}

    std::string id;
    std::string cwd;
    std::optional<std::string> startedAt;  // ISO text
    std::optional<std::string> parent;
    std::optional<std::string> nickname;
    std::optional<std::string> agentPath;
};

inline Json metaRecord(const MetaFields& fields) {
    Json payload = {{"id", fields.id}, {"cwd", fields.cwd}};
    if (fields.startedAt) payload["timestamp"] = *fields.startedAt;
    if (fields.parent) payload["parent_thread_id"] = *fields.parent;
    if (fields.nickname) payload["agent_nickname"] = *fields.nickname;
    if (fields.agentPath) payload["agent_path"] = *fields.agentPath;
    return {{"type", "session_meta"}, {"timestamp", fields.startedAt.value_or("2026-01-02T10:00:00Z")},
            {"payload", payload}};
}

inline Json userMessage(const std::string& text, const std::string& timestamp) {
    return codexRecord("response_item",
                       {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", text}}}}},
                       timestamp);
}

inline Json assistantMessage(const std::string& text, const std::string& timestamp) {
    return codexRecord(
        "response_item",
        {{"type", "message"}, {"role", "assistant"}, {"content", {{{"type", "output_text"}, {"text", text}}}}},
        timestamp);
}

inline Json event(const std::string& type, const std::string& timestamp, Json extra = Json::object()) {
    Json payload = extra;
    payload["type"] = type;
    return codexRecord("event_msg", payload, timestamp);
}

class CodexHome {
public:
    CodexHome() : home_(folder_.path()), base_(home_ / ".codex") {
        std::filesystem::create_directories(base_ / "sessions");
    }

    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& base() const { return base_; }
    std::filesystem::path sessions() const { return base_ / "sessions"; }

    // "sessions/2026/01/02/rollout-2026-01-02T10-00-00-<id>.jsonl" holding the
    // meta line and `lines`, last modified at `modified`.
    std::string rollout(const MetaFields& meta, const std::vector<Json>& lines, Date modified,
                        const std::string& day = "2026/01/02") const {
        const auto folder = sessions() / day;
        std::filesystem::create_directories(folder);
        const auto path = folder / ("rollout-2026-01-02T10-00-00-" + meta.id + ".jsonl");
        std::string bytes = line(metaRecord(meta));
        for (const auto& record : lines) bytes += line(record);
        writeBytes(path, bytes);
        setModified(path, modified);
        return path.string();
    }

    void index(const std::vector<std::pair<std::string, std::string>>& names) const {
        std::string bytes;
        for (const auto& [id, name] : names) bytes += line({{"id", id}, {"thread_name", name}});
        writeBytes(base_ / "session_index.jsonl", bytes);
    }

    void lockDirectory() const { std::filesystem::create_directories(base_ / "thread-writer-locks"); }
    void lock(const std::string& id) const {
        lockDirectory();
        writeBytes(base_ / "thread-writer-locks" / (id + ".lock"), "");
    }

private:
    TemporaryDirectory folder_;
    std::filesystem::path home_;
    std::filesystem::path base_;
};

}  // namespace nuvik::host::testing
