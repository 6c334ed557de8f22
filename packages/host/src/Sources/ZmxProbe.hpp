#pragma once
// Finds the usable zmx installations, asks each whether it has sessions, and
// turns the zmx source on while at least one has. An installed zmx whose
// version is not supported shows as a setup need.
#include <memory>
#include <string>
#include <vector>

#include "Sources/SharedValue.hpp"
#include "Sources/SourceProbe.hpp"
#include "Sources/TerminalProbeContext.hpp"
#include "nuvik/zmx/ZmxInstallation.hpp"

namespace nuvik::host {

struct ZmxProbeResult {
    ZmxInstallation installation;
    bool hasSessions = false;
    bool operator==(const ZmxProbeResult&) const = default;
};

// What one check hands to the next and to the source it builds.
struct ZmxProbeState {
    // The answers of the latest check, at most one per place (format and socket folder).
    SharedValue<std::vector<ZmxProbeResult>> results;
    // The installations the running source was built for; empty while none should run.
    SharedValue<std::vector<ZmxInstallation>> installations;
};

namespace SourceRegistration {

// "Install zmx 0.8.1 or 1.0.0–1.0.2 and open a session for Nuvik to list."
std::string zmxHint();

// `candidates` are executable paths, tried in order (ZmxInstallation::candidates).
SourceProbe zmxProbe(const TerminalProbeContext& context, std::vector<std::string> candidates,
                     std::shared_ptr<ZmxProbeState> state = std::make_shared<ZmxProbeState>());

}  // namespace SourceRegistration
}  // namespace nuvik::host
