#pragma once
// Edits the hook entries of one agent's settings file: only handlers this
// program installed are touched; every other member, group and handler keeps
// its place and spelling. A write replaces the file by renaming a complete
// temporary file, after a dated backup copy of the old one.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Hooks/HookInstallError.hpp"
#include "Hooks/HookInstallOutcome.hpp"
#include "Hooks/OrderedJSON.hpp"

namespace nuvik::host {

// What an install or a removal would do, computed without writing.
struct HookFilePlan {
    bool existed = false;
    bool writes = false;
    std::vector<std::string> eventsAdded;
    std::vector<std::string> eventsRemoved;
    std::string fingerprint;
    bool operator==(const HookFilePlan&) const = default;
};

class HookFileEditor {
public:
    using Clock = std::chrono::system_clock;

    struct Entry {
        std::string event;
        OrderedJSON handler;
    };
    // Whether a handler found in the file is ours.
    using Ownership = std::function<bool(const OrderedJSON& handler)>;

    struct Loaded {
        OrderedJSON tree;
        bool existed = false;
    };

    static constexpr std::uintmax_t sizeLimit = 4'194'304;

    HookFileEditor(std::filesystem::path file, std::vector<Entry> entries, Ownership owns);

    const std::filesystem::path& file() const { return file_; }
    const std::vector<Entry>& entries() const { return entries_; }
    bool owns(const OrderedJSON& handler) const { return owns_(handler); }

    std::expected<HookInstallOutcome, HookInstallError> install(Clock::time_point now) const;
    std::expected<HookInstallOutcome, HookInstallError> uninstall(Clock::time_point now) const;
    // Events whose handlers include one of ours, in file order.
    std::expected<std::vector<std::string>, HookInstallError> installedEvents() const;
    std::expected<HookFilePlan, HookInstallError> plan(bool install) const;

    // An empty object and `existed` false when there is no file.
    std::expected<Loaded, HookInstallError> load() const;
    OrderedJSON strip(OrderedJSON tree) const;
    std::expected<HookInstallOutcome, HookInstallError> write(const OrderedJSON& tree, bool existed,
                                                              Clock::time_point now) const;
    bool isExactlyInstalled(const OrderedJSON& tree) const;

    // The handlers of an event's value: every handler of every group, in order.
    static std::vector<const OrderedJSON*> handlers(const OrderedJSON& value);
    // SHA-256 of the file's content in lower-case hex, or "absent".
    static std::string fingerprint(const std::filesystem::path& path);
    // The path with its symbolic links followed, also when the file is missing.
    static std::filesystem::path resolved(const std::filesystem::path& path);

    // A handler as this program writes it: type, command, timeout.
    static OrderedJSON commandHandler(std::string_view command, int timeoutSeconds);
    // `'<executable>' hook <agent> <event> --socket '<socket>'`, both paths
    // single-quoted for a POSIX shell.
    static std::string commandLine(std::string_view executable, std::string_view agent, std::string_view event,
                                   std::string_view socket);
    // Single quotes around the text, each inner quote written as '\''.
    static std::string shellQuoted(std::string_view text);
    // "yyyyMMdd-HHmmss" in the local time zone.
    static std::string backupStamp(Clock::time_point now);

private:
    std::filesystem::path file_;
    std::vector<Entry> entries_;
    Ownership owns_;
};

}  // namespace nuvik::host
