#pragma once
// A scripted source that also reports what its discovery covered: whether it
// was complete, whether it scanned every process, and the agent processes it
// saw with or without their conversations.
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "Registry/RegistryDiscovery.hpp"
#include "Registry/RegistryTestSources.hpp"

namespace nuvik::host::testing {

class CoverageTestSource : public TestSource, public CoverageReportingSource {
public:
    struct Evidence {
        bool complete = true;
        bool scannedSystemProcesses = false;
        // Processes matched to their conversation, and processes left unmatched.
        std::vector<std::pair<std::int32_t, ResumeConversation>> identified;
        std::vector<std::int32_t> unidentified;
    };

    using TestSource::TestSource;

    void setEvidence(Evidence evidence) {
        std::lock_guard lock(evidenceMutex_);
        evidence_ = std::move(evidence);
    }

    boost::asio::awaitable<SourceResult<RegistryDiscovery>> discoverWithCoverage(DiscoveryCoverage& coverage) override {
        Evidence evidence;
        {
            std::lock_guard lock(evidenceMutex_);
            evidence = evidence_;
        }
        if (!evidence.complete) DiscoveryCoverage::incomplete(&coverage);
        if (evidence.scannedSystemProcesses) DiscoveryCoverage::scannedSystemProcesses(&coverage);
        for (const auto& [pid, conversation] : evidence.identified)
            DiscoveryCoverage::recordAgentProcess(&coverage, pid, conversation);
        for (auto pid : evidence.unidentified) DiscoveryCoverage::recordAgentProcess(&coverage, pid, std::nullopt);
        auto discovering = discover();
        auto rows = co_await std::move(discovering);
        if (!rows) co_return std::unexpected(rows.error());
        co_return RegistryDiscovery{std::move(*rows), {}};
    }

private:
    std::mutex evidenceMutex_;
    Evidence evidence_;
};

}  // namespace nuvik::host::testing
