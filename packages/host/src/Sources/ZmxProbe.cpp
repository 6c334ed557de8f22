#include "Sources/ZmxProbe.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <sys/stat.h>

#include "Process/CappedBuffer.hpp"
#include "Sources/TerminalParsers.hpp"
#include "Sources/ZmxParsers.hpp"

namespace nuvik::host::SourceRegistration {
namespace {
using Status = SourceProbe::Status;

struct Probed {
    std::vector<ZmxProbeResult> found;
    bool unsupported = false;
};

bool samePlace(const ZmxInstallation& a, const ZmxInstallation& b) {
    return a.abi == b.abi && a.directory == b.directory;
}

bool pathExists(const std::string& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

// The first of a place stays, unless only a later one has sessions.
void add(std::vector<ZmxProbeResult>& found, ZmxProbeResult result) {
    auto existing = std::find_if(found.begin(), found.end(), [&](const ZmxProbeResult& r) {
        return samePlace(r.installation, result.installation);
    });
    if (existing == found.end()) found.push_back(std::move(result));
    else if (result.hasSessions && !existing->hasSessions) *existing = std::move(result);
}

bool succeeded(const CommandOutcome& outcome) { return outcome && outcome->status == 0 && !outcome->truncated; }

// A candidate that cannot be asked this time keeps its earlier answer, as long
// as its file is still there; one that is gone is dropped with its sessions.
boost::asio::awaitable<Probed> probeZmx(TerminalProbeContext context, std::vector<std::string> candidates,
                                        std::vector<ZmxProbeResult> previous) {
    Probed probed;
    if (std::none_of(candidates.begin(), candidates.end(), [](const std::string& c) { return isExecutableFile(c); }))
        co_return probed;
    for (const auto& path : candidates) {
        std::optional<ZmxProbeResult> earlier;
        for (const auto& result : previous)
            if (result.installation.executable == path) {
                earlier = result;
                break;
            }
        auto keepEarlier = [&] {
            if (earlier && pathExists(path)) add(probed.found, *earlier);
        };
        if (!isExecutableFile(path) || !context.runner) {
            keepEarlier();
            continue;
        }

        auto versioning = context.runner->run(CommandRequest(path, {"version"}, std::nullopt, std::chrono::seconds(2), 4'096));
        CommandOutcome version = co_await std::move(versioning);
        if (!succeeded(version)) {
            keepEarlier();
            continue;
        }
        std::optional<ZmxInstallation> installation = ZmxInstallation::make(path, lossyUTF8(version->stdout_));
        if (!installation) {
            probed.unsupported = true;
            continue;
        }
        bool placeHasSessions = std::any_of(probed.found.begin(), probed.found.end(), [&](const ZmxProbeResult& r) {
            return r.hasSessions && samePlace(r.installation, *installation);
        });
        if (placeHasSessions) continue;

        CommandRequest listing(path, {"ls"}, std::nullopt, std::chrono::seconds(3), 1'048'576,
                               {{"ZMX_DIR", installation->directory.string()}});
        auto listingRun = context.runner->run(std::move(listing));
        CommandOutcome listed = co_await std::move(listingRun);
        if (!succeeded(listed)) {
            if (earlier && earlier->installation == *installation) add(probed.found, *earlier);
            continue;
        }
        bool sessions = !ZmxParsers::listWithErrors(lossyUTF8(listed->stdout_)).entries.empty();
        add(probed.found, ZmxProbeResult{std::move(*installation), sessions});
    }
    co_return probed;
}

std::vector<ZmxInstallation> installationsOf(const std::vector<ZmxProbeResult>& results) {
    std::vector<ZmxInstallation> installations;
    for (const auto& result : results) installations.push_back(result.installation);
    return installations;
}

boost::asio::awaitable<Status> zmxCheck(TerminalProbeContext context, std::vector<std::string> candidates,
                                        std::shared_ptr<ZmxProbeState> state) {
    auto probing = probeZmx(context, candidates, state->results.get());
    Probed probed = co_await std::move(probing);
    state->results.set(probed.found);
    bool sessions = std::any_of(probed.found.begin(), probed.found.end(), [](const ZmxProbeResult& r) { return r.hasSessions; });
    if (!sessions) {
        state->installations.set({});
        co_return probed.unsupported ? Status::needsSetup(zmxHint()) : Status::inactive();
    }
    std::vector<ZmxInstallation> installations = installationsOf(probed.found);
    std::vector<ZmxInstallation> running = state->installations.get();
    // A changed set answers inactive once, so the running source goes before
    // a fresh one is built for the new set on the next pass.
    if (!running.empty() && running != installations) {
        state->installations.set({});
        co_return Status::inactive();
    }
    state->installations.set(std::move(installations));
    co_return Status::active();
}

}  // namespace

std::string zmxHint() {
    return "Install zmx " + std::string(ZmxInstallation::supportedVersions) + " and open a session for Nuvik to list.";
}

SourceProbe zmxProbe(const TerminalProbeContext& context, std::vector<std::string> candidates,
                     std::shared_ptr<ZmxProbeState> state) {
    auto check = [context, candidates, state] { return zmxCheck(context, candidates, state); };
    auto installed = [candidates] {
        return std::any_of(candidates.begin(), candidates.end(), [](const std::string& c) { return isExecutableFile(c); });
    };
    // The zmx source is not built yet: `make` stays empty.
    return SourceProbe("zmx", std::nullopt, SourceProbe::Check(std::move(check)), std::move(installed), zmxHint(), {});
}

}  // namespace nuvik::host::SourceRegistration
