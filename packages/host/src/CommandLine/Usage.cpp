#include "CommandLine/Usage.hpp"

namespace nuvik::host::NuvikCommandLine {

// The Linux data directory stands where the desktop build shows its own.
const std::string_view usage = R"USAGE(usage: nuvik-host serve [--port N] [--fixtures] [--push]
       nuvik-host push-test [--sandbox|--production]   (one generic test alert to registered devices)
       nuvik-host sim-preview <title> <body>   (scripts/sim-push: a preview sealed with the public Simulator key)
       nuvik-host pair [--url https://…]   (with --url, only if that route still reaches this host)
       nuvik-host serve-route publish|remove   (Tailscale Serve: only a free endpoint, or the route Nuvik created)
       nuvik-host local-models   (read this Mac’s local model inventory as JSON)
       nuvik-host keep-awake status|off|whileWorking|always   (opt-in sleep prevention while agents work)
       nuvik-host automations list|add|enable|disable|run-now|status   (local-first isolated automations)
       nuvik-host hooks status|install|uninstall   (Claude Code + Codex; asks nothing, prints what it did)
       nuvik-host tevra <command> [args...]   (direct local Tevra session CLI; run 'tevra --help')
       nuvik-host integrations velmor enable|disable|status   (optional earnings card, off by default)
       nuvik-host hook claude|codex <event> --socket PATH               (installed command hook)
       nuvik-host devices list
       nuvik-host devices revoke <device-id>
       nuvik-host --version

Data directory: ~/.local/share/Nuvik (override with NUVIK_DATA_DIR). The host bundled in
Nuvik Dadovedov uses ~/.local/share/<Dadovedov bundle id>/Host.
NUVIK_TAILSCALE_CLI names the Tailscale CLI for pair and serve-route when tailscale is not on PATH.
NUVIK_REZOZE_DIRECTORY adds status watches under a private Tevra session directory.
NUVIK_REZOZE_MANAGED_SEND=1 enables paired Send for signed hosts and opted-in managed shells.
NUVIK_REZOZE_MANAGED_START=1 and NUVIK_REZOZE_EXECUTABLE enable signed Nuvik Tevra for native shell starts.
NUVIK_REZOZE_SHELL selects /bin/bash (default) or /bin/zsh.
NUVIK_REZOZE_ONLY_REPOSITORY scopes the Tevra-only catalog to one Git repository and its worktrees.
NUVIK_REZOZE_ONLY_DIRECTORY observes that directory alone for a scoped experiment.
Push is off unless turned on with --push, NUVIK_PUSH=1 or "pushEnabled": true in config.json.
"Done" pushes (working → idle after 10 s) also need NUVIK_PUSH_DONE=1 or "pushDone": true.
Without Corvane's APNs key, push through the Nuvik push relay (opt-in, docs/PUSH-RELAY.md):
NUVIK_PUSH_RELAY=1 or "pushRelay": true, with push on.)USAGE";

}  // namespace nuvik::host::NuvikCommandLine
