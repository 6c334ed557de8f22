#pragma once
// automations.json: the rules, the recent runs, the event IDs each watcher
// rule has handled and when each rule last fired. The in-memory copy is read
// once and replaced by every successful save; each change rewrites the file.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>

#include "Platform/PlatformProcess.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/automation/AutomationRule.hpp"
#include "nuvik/automation/AutomationRunRecord.hpp"
#include "nuvik/automation/AutomationValidationError.hpp"

namespace nuvik::host {

struct AutomationStoreState {
    std::vector<AutomationRule> rules;            // insertion order; ids unique
    std::vector<AutomationRunRecord> recentRuns;  // newest first
    std::map<std::string, std::vector<std::string>> seenEventIDsByRule;  // oldest first
    std::map<std::string, Date> lastFiredAtByRule;

    bool operator==(const AutomationStoreState&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationStoreState, (), (rules, recentRuns, seenEventIDsByRule, lastFiredAtByRule))
NUVIK_WIRE_CODABLE(AutomationStoreState);

struct AutomationStoreError {
    struct Validation {
        AutomationValidationError error;
        bool operator==(const Validation&) const = default;
    };
    struct NotFound {
        std::string id;
        bool operator==(const NotFound&) const = default;
    };
    struct Storage {
        std::string message;
        bool operator==(const Storage&) const = default;
    };

    static constexpr std::string_view cannotInspect = "Could not inspect automations store.";
    static constexpr std::string_view cannotReadSafely = "Could not read automations store safely.";
    static constexpr std::string_view cannotSave = "Could not save automations store.";

    std::variant<Validation, NotFound, Storage> reason;

    static AutomationStoreError validation(AutomationValidationError error) { return {Validation{std::move(error)}}; }
    static AutomationStoreError notFound(std::string id) { return {NotFound{std::move(id)}}; }
    static AutomationStoreError storage(std::string_view message) { return {Storage{std::string(message)}}; }

    std::string message() const;
    bool operator==(const AutomationStoreError&) const = default;
};

struct AutomationRuleChange {
    AutomationRule rule;  // as stored
    AutomationStoreState state;
};

// Thread-safe: each operation holds the store for its whole load, change and
// save. Stores in different processes do not coordinate; the last save wins.
class AutomationStore {
public:
    static constexpr std::size_t maxFileBytes = 1'048'576;
    static constexpr std::size_t maxSeenEventsPerRule = 500;
    static constexpr std::string_view fileName = "automations.json";
    static constexpr std::string_view fileVariable = "NUVIK_AUTOMATIONS_FILE";

    explicit AutomationStore(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {}

    // NUVIK_AUTOMATIONS_FILE (tilde-expanded, empty ignored) outside fixture
    // mode, else automations.json in `directory`.
    static std::filesystem::path fileURL(const std::filesystem::path& directory, bool fixtures,
                                         const Environment& environment);
    // The same without a known data directory: the default one.
    static std::filesystem::path defaultFileURL(const Environment& environment);

    const std::filesystem::path& fileURL() const { return fileURL_; }

    std::expected<AutomationStoreState, AutomationStoreError> load();
    std::expected<AutomationRuleChange, AutomationStoreError> upsertRule(const AutomationRule& rule);
    std::expected<AutomationStoreState, AutomationStoreError> deleteRule(const std::string& id);
    std::expected<AutomationRuleChange, AutomationStoreError> toggleRule(const std::string& id, bool enabled);
    std::expected<AutomationStoreState, AutomationStoreError> recordRun(const AutomationRunRecord& record);
    std::expected<std::set<std::string>, AutomationStoreError> seenEventIDs(const std::string& ruleID);
    std::expected<void, AutomationStoreError> markSeenEventIDs(const std::vector<std::string>& ids,
                                                               const std::string& ruleID);
    std::expected<std::optional<Date>, AutomationStoreError> lastFiredAt(const std::string& ruleID);
    std::expected<void, AutomationStoreError> setLastFiredAt(Date date, const std::string& ruleID);

private:
    std::expected<AutomationStoreState, AutomationStoreError> loadLocked();
    std::expected<void, AutomationStoreError> saveLocked(const AutomationStoreState& state);

    std::filesystem::path fileURL_;
    std::optional<AutomationStoreState> cached_;
    std::mutex mutex_;
};

}  // namespace nuvik::host
