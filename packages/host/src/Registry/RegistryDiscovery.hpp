#pragma once
// What one discovery gives the registry beside the rows, and the way a source
// that scans reports its coverage: C++ has no task-local values, so the
// coverage record is handed to the discovery explicitly.
#include <map>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Discovery/DiscoveryCoverage.hpp"
#include "Sources/SessionSource.hpp"

namespace nuvik::host {

struct RegistryDiscovery {
    std::vector<SessionSummary> sessions;  // with the source's raw ids
    std::map<std::string, std::string> hookThreads;  // raw id to Codex hook thread id
};

// Implemented by sources whose scans mark the coverage record (zmx does).
class CoverageReportingSource {
public:
    virtual ~CoverageReportingSource() = default;
    virtual boost::asio::awaitable<SourceResult<RegistryDiscovery>> discoverWithCoverage(
        DiscoveryCoverage& coverage) = 0;
};

// The source's discovery as the registry runs it: with coverage where the
// source reports it, else its plain discovery without hook threads.
boost::asio::awaitable<SourceResult<RegistryDiscovery>> discoverForRegistry(std::shared_ptr<SessionSource> source,
                                                                            DiscoveryCoverage& coverage);

}  // namespace nuvik::host
