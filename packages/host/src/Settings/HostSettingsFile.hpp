#pragma once
// The only writer of config.json: checks setting changes and edits the file in
// place, keeping every member it does not change.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "nuvik/push/NotificationPreferences.hpp"
#include "nuvik/settings/SettingChange.hpp"

namespace nuvik::host::HostSettingsFile {

// A change list that may not be written; the file is left alone.
struct Refusal {
    enum class Kind {
        unknownKey,
        wrongType,
        invalidHostName,
        invalidRetention,
        invalidKeepAwakeMode,
        invalidNotificationPreferences,
        empty,
        notAnObject,
    };
    Kind kind;
    std::string key;  // unknownKey and wrongType only

    static Refusal unknownKey(std::string key) { return {Kind::unknownKey, std::move(key)}; }
    static Refusal wrongType(std::string key) { return {Kind::wrongType, std::move(key)}; }
    static Refusal of(Kind kind) { return {kind, {}}; }

    std::string message() const;
    bool operator==(const Refusal&) const = default;
};

// The folder, the existing file or the new file could not be handled.
struct FileError {
    std::string message;
    bool operator==(const FileError&) const = default;
};

using WriteError = std::variant<Refusal, FileError>;
std::string message(const WriteError& error);

// config.json as the settings show it: every member optional, others ignored.
struct SavedVelmor {
    std::optional<bool> enabled;
    std::optional<std::int64_t> port;
    std::optional<std::string> tokenPath;
    bool operator==(const SavedVelmor&) const = default;
};

struct Saved {
    std::optional<std::string> hostName;
    std::optional<bool> pushEnabled, pushDone, pushPreview, pushLimits, pushCI, githubLookups, pushRelay,
        agentSessionSearch;
    std::optional<SavedVelmor> velmor;
    std::optional<std::string> attachmentRetentionDays;
    std::optional<std::string> keepAwakeMode;
    std::optional<NotificationPreferences> notificationPreferences;
    bool operator==(const Saved&) const = default;
};

// A missing, unreadable or empty file reads as all absent; content that does
// not decode is an error.
std::expected<Saved, FileError> read(const std::filesystem::path& directory);

// The changes that may be written, in order, string values normalised.
std::expected<std::vector<SettingChange>, Refusal> validate(const std::vector<SettingChange>& changes);

// Validates, then edits <directory>/config.json (owner-only, atomic replace).
// A file that exists but cannot be read, or does not hold a JSON object, is
// never replaced.
std::expected<void, WriteError> write(const std::vector<SettingChange>& changes,
                                      const std::filesystem::path& directory);

}  // namespace nuvik::host::HostSettingsFile
