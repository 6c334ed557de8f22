#pragma once
// What the server holds for session handoffs: this host's exporter and
// importer, and a hook awaited after each successful import (the default
// one has the repository catalog read again, so the new worktree shows).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Handoff/HandoffExporter.hpp"
#include "Handoff/HandoffImporter.hpp"
#include "nuvik/repos/RepoCatalog.hpp"

namespace nuvik::host {

class AuditLog;
class ChangesService;
class RepoCatalogSource;
class SessionRegistry;

class SessionHandoffService {
public:
    using OnImportSuccess = std::function<boost::asio::awaitable<void>()>;

    static constexpr HandoffExporter::Limits defaultLimits{};

    SessionHandoffService(HandoffExporter exporter, HandoffImporter importer, OnImportSuccess onImportSuccess = {})
        : exporter_(std::move(exporter)), importer_(std::move(importer)), onImportSuccess_(std::move(onImportSuccess)) {}

    // Sessions are found through the registry and the changes service;
    // exports by path and imports are allowed only where the catalog says
    // (nowhere without one).
    static std::shared_ptr<SessionHandoffService> makeDefault(std::shared_ptr<SessionRegistry> registry,
                                                             std::shared_ptr<const ChangesService> changes,
                                                             std::shared_ptr<RepoCatalogSource> repos,
                                                             std::shared_ptr<AuditLog> audit,
                                                             std::shared_ptr<CommandRunner> runner,
                                                             std::optional<std::string> git,
                                                             const Environment& hostEnvironment);

    // The catalog's folders an export by path may lie in: each git
    // repository's root followed by its worktrees.
    static std::vector<std::string> exportRoots(const std::optional<RepoCatalog>& catalog);
    // The repositories an import may target: the git roots alone.
    static std::vector<std::string> importRoots(const std::optional<RepoCatalog>& catalog);

    boost::asio::awaitable<HandoffResult<HandoffExportResponse>> export_(HandoffExportRequest request,
                                                                        std::string deviceId) const;
    boost::asio::awaitable<HandoffResult<HandoffImportResponse>> importHandoff(HandoffImportRequest request,
                                                                              std::string deviceId) const;

    const HandoffExporter& exporter() const { return exporter_; }
    const HandoffImporter& importer() const { return importer_; }

private:
    HandoffExporter exporter_;
    HandoffImporter importer_;
    OnImportSuccess onImportSuccess_;
};

}  // namespace nuvik::host
