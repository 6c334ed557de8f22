#include "Handoff/SessionHandoffService.hpp"

#include "Audit/AuditLog.hpp"
#include "Changes/ChangesService.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Repos/RepoCatalogSource.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

// The last reading, or a fresh one when the source has none yet.
asio::awaitable<std::optional<RepoCatalog>> readCatalog(std::shared_ptr<RepoCatalogSource> repos) {
    if (!repos) co_return std::nullopt;
    auto reading = repos->latest();
    auto latest = co_await std::move(reading);
    if (!latest) {
        auto polling = repos->poll();
        co_await std::move(polling);
        auto again = repos->latest();
        latest = co_await std::move(again);
    }
    if (!latest) co_return std::nullopt;
    co_return std::move(latest->catalog);
}

}  // namespace

std::vector<std::string> SessionHandoffService::exportRoots(const std::optional<RepoCatalog>& catalog) {
    std::vector<std::string> roots;
    if (!catalog) return roots;
    for (const auto& entry : catalog->repos) {
        if (entry.kind != RepoEntry::Kind::git) continue;
        roots.push_back(entry.id);
        if (entry.worktrees)
            for (const auto& worktree : *entry.worktrees) roots.push_back(worktree.path);
    }
    return roots;
}

std::vector<std::string> SessionHandoffService::importRoots(const std::optional<RepoCatalog>& catalog) {
    std::vector<std::string> roots;
    if (!catalog) return roots;
    for (const auto& entry : catalog->repos)
        if (entry.kind == RepoEntry::Kind::git) roots.push_back(entry.id);
    return roots;
}

std::shared_ptr<SessionHandoffService> SessionHandoffService::makeDefault(
    std::shared_ptr<SessionRegistry> registry, std::shared_ptr<const ChangesService> changes,
    std::shared_ptr<RepoCatalogSource> repos, std::shared_ptr<AuditLog> audit, std::shared_ptr<CommandRunner> runner,
    std::optional<std::string> git, const Environment& hostEnvironment) {
    HandoffExporter::ResolveSessionWorktree resolve =
        [registry, changes](std::string sessionId) -> asio::awaitable<std::optional<std::string>> {
        if (!registry || !changes) co_return std::nullopt;
        auto looking = registry->session(std::move(sessionId));
        auto summary = co_await std::move(looking);
        if (!summary) co_return std::nullopt;
        auto rooting = changes->worktreeRoot(std::move(*summary));
        co_return co_await std::move(rooting);
    };
    HandoffExporter::AllowedRoots exportAllowed = [repos]() -> asio::awaitable<std::vector<std::string>> {
        auto reading = readCatalog(repos);
        auto catalog = co_await std::move(reading);
        co_return exportRoots(catalog);
    };
    HandoffImporter::AllowedRepoRoots importAllowed = [repos]() -> asio::awaitable<std::vector<std::string>> {
        auto reading = readCatalog(repos);
        auto catalog = co_await std::move(reading);
        co_return importRoots(catalog);
    };
    OnImportSuccess onImportSuccess = [repos]() -> asio::awaitable<void> {
        if (!repos) co_return;
        auto polling = repos->poll();
        co_await std::move(polling);
    };
    HandoffExporter exporter(runner, git, hostEnvironment, defaultLimits, std::move(resolve), std::move(exportAllowed),
                             audit);
    HandoffImporter importer(runner, git, hostEnvironment, defaultLimits, std::move(importAllowed), audit);
    return std::make_shared<SessionHandoffService>(std::move(exporter), std::move(importer), std::move(onImportSuccess));
}

asio::awaitable<HandoffResult<HandoffExportResponse>> SessionHandoffService::export_(HandoffExportRequest request,
                                                                                    std::string deviceId) const {
    auto exporting = exporter_.export_(std::move(request), std::move(deviceId));
    co_return co_await std::move(exporting);
}

asio::awaitable<HandoffResult<HandoffImportResponse>> SessionHandoffService::importHandoff(HandoffImportRequest request,
                                                                                          std::string deviceId) const {
    auto importing = importer_.importHandoff(std::move(request), std::move(deviceId));
    auto imported = co_await std::move(importing);
    if (imported && onImportSuccess_) {
        auto hook = onImportSuccess_();
        co_await std::move(hook);
    }
    co_return imported;
}

}  // namespace nuvik::host
