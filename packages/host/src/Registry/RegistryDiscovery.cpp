#include "Registry/RegistryDiscovery.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<SourceResult<RegistryDiscovery>> discoverForRegistry(std::shared_ptr<SessionSource> source,
                                                                     DiscoveryCoverage& coverage) {
    if (auto* reporting = dynamic_cast<CoverageReportingSource*>(source.get())) {
        auto discovering = reporting->discoverWithCoverage(coverage);
        auto found = co_await std::move(discovering);
        co_return found;
    }
    auto discovering = source->discover();
    auto rows = co_await std::move(discovering);
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    co_return RegistryDiscovery{std::move(*rows), {}};
}

}  // namespace nuvik::host
