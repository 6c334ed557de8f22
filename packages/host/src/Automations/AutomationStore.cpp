#include "Automations/AutomationStore.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Config/HostConfig.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/SecureFile.hpp"
#include "nuvik/automation/AutomationLimits.hpp"
#include "nuvik/automation/AutomationSafety.hpp"
#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {

NUVIK_WIRE_RECORD(AutomationStoreState)

namespace {

constexpr std::size_t maxIDCharacters = 128;
constexpr std::size_t maxSessionIDCharacters = 256;
constexpr std::size_t maxBranchCharacters = 120;
constexpr std::size_t maxSummaryCharacters = 500;
constexpr std::size_t maxEventIDCharacters = 256;

std::unexpected<AutomationStoreError> storage(std::string_view message) {
    return std::unexpected(AutomationStoreError::storage(message));
}

// Opened without following a link and checked again on the descriptor, so a
// file swapped after the first look is refused too.
std::optional<std::string> readBounded(const std::filesystem::path& path, std::size_t maxBytes) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > maxBytes)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > maxBytes) return std::nullopt;  // grew while being read
    }
    return bytes;
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A temporary file of its own per write, so two processes saving at once
// never write into or rename each other's half-written file.
bool writeReplacing(std::string_view bytes, const std::filesystem::path& target) {
    auto parent = target.parent_path();
    if (parent.empty()) parent = ".";
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") return false;
    if (!SecureFile::ensureDirectory(parent)) return false;

    FileDescriptor dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return false;
    const std::string temporary = "." + name + "." + lowercased(UUID::random().uuidString()) + ".tmp";
    FileDescriptor file(::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return false;
    auto abandon = [&] {
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        return false;
    };
    if (::fchmod(file.get(), 0600) != 0) return abandon();
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return abandon();
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0) return abandon();
    if (::close(file.release()) != 0) return abandon();
    if (::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0) return abandon();
    return true;
}

// What a load may trust: the first 50 rules that validate, the first of any
// repeated id, and the bounded lists.
AutomationStoreState sanitize(AutomationStoreState state) {
    std::vector<AutomationRule> rules;
    const auto considered = std::min<std::size_t>(state.rules.size(), AutomationLimits::maxRules);
    for (std::size_t i = 0; i < considered; ++i) {
        auto valid = AutomationSafety::validatedRule(state.rules[i]);
        if (!valid) continue;
        bool repeated = std::any_of(rules.begin(), rules.end(), [&](const auto& kept) { return kept.id == valid->id; });
        if (!repeated) rules.push_back(std::move(*valid));
    }
    state.rules = std::move(rules);
    if (state.recentRuns.size() > static_cast<std::size_t>(AutomationLimits::maxRecentRuns))
        state.recentRuns.resize(AutomationLimits::maxRecentRuns);
    for (auto& [rule, ids] : state.seenEventIDsByRule)
        if (ids.size() > AutomationStore::maxSeenEventsPerRule)
            ids.erase(ids.begin(), ids.end() - AutomationStore::maxSeenEventsPerRule);
    return state;
}

AutomationRunRecord cleaned(AutomationRunRecord record) {
    record.id = text::prefixGraphemes(record.id, maxIDCharacters);
    record.ruleId = text::prefixGraphemes(record.ruleId, maxIDCharacters);
    if (record.sessionId) record.sessionId = text::prefixGraphemes(*record.sessionId, maxSessionIDCharacters);
    if (record.worktreeBranch)
        record.worktreeBranch = text::prefixGraphemes(*record.worktreeBranch, maxBranchCharacters);
    record.summary = AutomationSafety::sanitizeUntrustedText(record.summary, maxSummaryCharacters);
    return record;
}

std::filesystem::path fromVariable(const Environment& environment) {
    auto found = environment.find(std::string(AutomationStore::fileVariable));
    if (found == environment.end() || found->second.empty()) return {};
    return expandTilde(found->second, environment);
}

}  // namespace

std::string AutomationStoreError::message() const {
    return std::visit(
        [](const auto& r) -> std::string {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, Validation>) return r.error.message();
            else if constexpr (std::is_same_v<R, NotFound>) return "No automation rule with id '" + r.id + "'.";
            else return r.message;
        },
        reason);
}

std::filesystem::path AutomationStore::fileURL(const std::filesystem::path& directory, bool fixtures,
                                               const Environment& environment) {
    if (!fixtures)
        if (auto named = fromVariable(environment); !named.empty()) return named;
    return directory / fileName;
}

std::filesystem::path AutomationStore::defaultFileURL(const Environment& environment) {
    if (auto named = fromVariable(environment); !named.empty()) return named;
    auto directory = HostConfig::defaultDataDirectory(environment, PlatformProcess::currentExecutablePath());
    std::filesystem::path base =
        directory ? *directory : homeDirectory(environment) / ".local" / "share" / "Nuvik";
    return base / fileName;
}

std::expected<AutomationStoreState, AutomationStoreError> AutomationStore::loadLocked() {
    if (cached_) return *cached_;
    struct stat st {};
    if (::lstat(fileURL_.c_str(), &st) != 0) {
        if (errno != ENOENT) return storage(AutomationStoreError::cannotInspect);
        cached_ = AutomationStoreState{};
        return *cached_;
    }
    if (!S_ISREG(st.st_mode)) return storage(AutomationStoreError::cannotReadSafely);
    auto bytes = readBounded(fileURL_, maxFileBytes);
    if (!bytes) return storage(AutomationStoreError::cannotReadSafely);
    auto decoded = WireCoding::decoder().decode<AutomationStoreState>(*bytes);
    if (!decoded) return storage(AutomationStoreError::cannotReadSafely);
    cached_ = sanitize(std::move(*decoded));
    return *cached_;
}

std::expected<void, AutomationStoreError> AutomationStore::saveLocked(const AutomationStoreState& state) {
    auto encoded = WireCoding::encoder().encode(state);
    if (!encoded || !writeReplacing(*encoded, fileURL_)) return storage(AutomationStoreError::cannotSave);
    cached_ = state;
    return {};
}

std::expected<AutomationStoreState, AutomationStoreError> AutomationStore::load() {
    std::lock_guard lock(mutex_);
    return loadLocked();
}

std::expected<AutomationRuleChange, AutomationStoreError> AutomationStore::upsertRule(const AutomationRule& rule) {
    auto valid = AutomationSafety::validatedRule(rule);
    if (!valid) return std::unexpected(AutomationStoreError::validation(valid.error()));
    std::lock_guard lock(mutex_);
    auto state = loadLocked();
    if (!state) return std::unexpected(state.error());
    auto& rules = state->rules;
    auto stored = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.id == valid->id; });
    if (stored != rules.end()) {
        *stored = *valid;
    } else {
        if (rules.size() >= static_cast<std::size_t>(AutomationLimits::maxRules))
            return std::unexpected(AutomationStoreError::validation(
                AutomationValidationError::of(AutomationValidationError::Kind::tooManyRules)));
        rules.push_back(*valid);
    }
    if (auto saved = saveLocked(*state); !saved) return std::unexpected(saved.error());
    return AutomationRuleChange{std::move(*valid), std::move(*state)};
}

std::expected<AutomationStoreState, AutomationStoreError> AutomationStore::deleteRule(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto state = loadLocked();
    if (!state) return std::unexpected(state.error());
    auto& rules = state->rules;
    auto stored = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.id == id; });
    if (stored == rules.end()) return std::unexpected(AutomationStoreError::notFound(id));
    rules.erase(stored);
    state->seenEventIDsByRule.erase(id);
    state->lastFiredAtByRule.erase(id);
    if (auto saved = saveLocked(*state); !saved) return std::unexpected(saved.error());
    return std::move(*state);
}

std::expected<AutomationRuleChange, AutomationStoreError> AutomationStore::toggleRule(const std::string& id,
                                                                                      bool enabled) {
    std::lock_guard lock(mutex_);
    auto state = loadLocked();
    if (!state) return std::unexpected(state.error());
    auto& rules = state->rules;
    auto stored = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.id == id; });
    if (stored == rules.end()) return std::unexpected(AutomationStoreError::notFound(id));
    stored->enabled = enabled;
    AutomationRule changed = *stored;
    if (auto saved = saveLocked(*state); !saved) return std::unexpected(saved.error());
    return AutomationRuleChange{std::move(changed), std::move(*state)};
}

std::expected<AutomationStoreState, AutomationStoreError> AutomationStore::recordRun(const AutomationRunRecord& record) {
    std::lock_guard lock(mutex_);
    auto state = loadLocked();
    if (!state) return std::unexpected(state.error());
    auto& runs = state->recentRuns;
    runs.insert(runs.begin(), cleaned(record));
    if (runs.size() > static_cast<std::size_t>(AutomationLimits::maxRecentRuns))
        runs.resize(AutomationLimits::maxRecentRuns);
    if (auto saved = saveLocked(*state); !saved) return std::unexpected(saved.error());
    return std::move(*state);
}

std::expected<std::set<std::string>, AutomationStoreError> AutomationStore::seenEventIDs(const std::string& ruleID) {
    std::lock_guard lock(mutex_);
    auto state = loadLocked();
    if (!state) return std::unexpected(state.error());
    auto found = state->seenEventIDsByRule.find(ruleID);
    if (found == state->seenEventIDsByRule.end()) return std::set<std::string>{};
    return std::set<std::string>(found->second.begin(), found->second.end());
}

std::expected<void, AutomationStoreError> AutomationStore::markSeenEventIDs(const std::vector<std::string>& ids,
                                                                            const std::string& ruleID) {
    if (ids.empty()) return {};
    std::lock_guard lock(mutex_);
    auto state = loadLocked();
    if (!state) return std::unexpected(state.error());
    auto list = state->seenEventIDsByRule[ruleID];
    std::set<std::string> seen(list.begin(), list.end());
    for (const auto& id : ids) {
        if (id.empty()) continue;
        if (seen.insert(id).second) list.push_back(text::prefixGraphemes(id, maxEventIDCharacters));
    }
    if (list.size() > maxSeenEventsPerRule) list.erase(list.begin(), list.end() - maxSeenEventsPerRule);
    state->seenEventIDsByRule[ruleID] = std::move(list);
    return saveLocked(*state);
}

std::expected<std::optional<Date>, AutomationStoreError> AutomationStore::lastFiredAt(const std::string& ruleID) {
    std::lock_guard lock(mutex_);
    auto state = loadLocked();
    if (!state) return std::unexpected(state.error());
    auto found = state->lastFiredAtByRule.find(ruleID);
    if (found == state->lastFiredAtByRule.end()) return std::optional<Date>{};
    return std::optional<Date>{found->second};
}

std::expected<void, AutomationStoreError> AutomationStore::setLastFiredAt(Date date, const std::string& ruleID) {
    std::lock_guard lock(mutex_);
    auto state = loadLocked();
    if (!state) return std::unexpected(state.error());
    state->lastFiredAtByRule[ruleID] = date;
    return saveLocked(*state);
}

}  // namespace nuvik::host
