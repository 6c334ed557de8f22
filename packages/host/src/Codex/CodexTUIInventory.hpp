#pragma once
// Which loopback port shows which Codex thread, as Codex's app server reports
// it: each loaded thread names the HTTP origin of its "codex_tui" tool server,
// on which the terminal interface showing that thread listens. Also the
// loopback ports a process listens on, to find that process again.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Codex/CodexTUIFailure.hpp"
#include "Hooks/JSONValue.hpp"

namespace nuvik::host {

struct CodexTUIBinding {
    std::string thread;
    std::uint16_t port = 0;
    bool operator==(const CodexTUIBinding&) const = default;
};

struct CodexTUIInventory {
    struct Registration {
        struct connected {
            std::string thread;
            bool operator==(const connected&) const = default;
        };
        // Reported for more than one thread, or in another state.
        struct ambiguous {
            bool operator==(const ambiguous&) const = default;
        };
        std::variant<connected, ambiguous> value;
        bool operator==(const Registration&) const = default;
    };

    static constexpr std::size_t maxLoadedThreads = 32;
    static constexpr std::size_t maxServerStatuses = 2;

    std::map<std::uint16_t, Registration> ports;

    // The entries of a result page that claims to be complete.
    static std::expected<std::vector<JSONValue>, CodexTUIFailure> completePage(const JSONValue& value,
                                                                              std::size_t limit);
    // The canonical lower-case thread ids of a loaded-threads result.
    static std::expected<std::set<std::string>, CodexTUIFailure> threadIDs(const JSONValue& value);
    // Enters one thread's "codex_tui" server statuses; on failure the ports
    // entered before the bad entry stay.
    std::expected<void, CodexTUIFailure> record(const JSONValue& value, const std::string& thread);
    // The thread shown on the one registered port among `listeners`.
    std::optional<CodexTUIBinding> binding(const std::set<std::uint16_t>& listeners) const;

    // The 127.0.0.1 TCP ports a process of this user listens on while it is
    // in the foreground of its controlling terminal and not stopped; empty on
    // any failed read. `procRoot` stands for "/proc".
    static std::set<std::uint16_t> listeners(std::int32_t pid, const std::filesystem::path& procRoot = "/proc");

    bool operator==(const CodexTUIInventory&) const = default;
};

}  // namespace nuvik::host
