#pragma once
// How a terminal source wants its Codex processes bound to threads.
#include <cstdint>
#include <string>
#include <variant>

#include "Codex/CodexProcess.hpp"

namespace nuvik::host {

// A Codex terminal interface a source believes shows a thread.
struct CodexTUISelection {
    CodexProcess process;
    std::string thread;
    std::uint16_t port = 0;
    std::string path;  // the thread's rollout

    bool operator==(const CodexTUISelection&) const = default;
};

namespace CodexDiscoveryModes {
// Checks only the given selection and binds nothing else.
struct verifyTUI {
    CodexTUISelection selection;
    bool operator==(const verifyTUI&) const = default;
};
// Open rollouts and start times; never asks a terminal interface.
struct standard {
    bool operator==(const standard&) const = default;
};
// As standard without Codex's writer locks; with them, a start-time match
// only lends its thread for hook events.
struct terminal {
    bool operator==(const terminal&) const = default;
};
// Binds as terminal, but reports only each bound thread's identity.
struct verifyTerminalIdentity {
    bool operator==(const verifyTerminalIdentity&) const = default;
};
}  // namespace CodexDiscoveryModes

using CodexDiscoveryMode = std::variant<CodexDiscoveryModes::verifyTUI, CodexDiscoveryModes::standard,
                                        CodexDiscoveryModes::terminal, CodexDiscoveryModes::verifyTerminalIdentity>;

}  // namespace nuvik::host
