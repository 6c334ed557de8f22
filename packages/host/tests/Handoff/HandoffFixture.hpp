#pragma once
// Real repositories for handoffs: a shared "upstream" (bare), a "source"
// clone with pushed and unpushed commits, and a "dest" clone that has only
// what was pushed; and a runner that records every git run and can refuse
// chosen ones, to check what git is asked and to simulate git failing.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "Audit/AuditLog.hpp"
#include "Changes/GitFixture.hpp"
#include "Handoff/HandoffExporter.hpp"
#include "Handoff/HandoffGit.hpp"
#include "Handoff/HandoffImporter.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
inline void PrintTo(const SessionHandoffError& error, std::ostream* out) {
    *out << "{" << error.auditCode() << ": " << error.message << "}";
}
}  // namespace nuvik::host

namespace nuvik::host::testing {

class HandoffRecordingRunner final : public CommandRunner {
public:
    // Requests for which it answers launchFailed without starting anything.
    std::function<bool(const CommandRequest&)> refuse;

    boost::asio::awaitable<CommandOutcome> run(CommandRequest request) override {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        if (refuse && refuse(request)) co_return std::unexpected(CommandRunnerError::launchFailed("git"));
        auto running = real_.run(std::move(request));
        co_return co_await std::move(running);
    }
    std::vector<CommandRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Each run's own arguments: what follows "-C", the folder and the safety flags.
    std::vector<std::vector<std::string>> operations() const {
        std::vector<std::vector<std::string>> ops;
        for (const auto& request : requests()) {
            const auto skip = std::min<std::size_t>(request.arguments.size(), 2 + HandoffGit::safetyFlags().size());
            ops.emplace_back(request.arguments.begin() + static_cast<std::ptrdiff_t>(skip), request.arguments.end());
        }
        return ops;
    }
    bool ran(const std::string& subcommand) const {
        for (const auto& op : operations())
            if (std::find(op.begin(), op.end(), subcommand) != op.end()) return true;
        return false;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

private:
    ProcessCommandRunner real_;
    mutable std::mutex mutex_;
    std::vector<CommandRequest> requests_;
};

inline bool refusesSubcommand(const CommandRequest& request, const std::string& subcommand) {
    return std::find(request.arguments.begin(), request.arguments.end(), subcommand) != request.arguments.end();
}

class HandoffRepos : public GitFixture {
public:
    HandoffRepos() {
        std::filesystem::create_directories(root() / "upstream.git");
        git("upstream.git", {"init", "-q", "--bare"});
        git(".", {"clone", "-q", (root() / "upstream.git").string(), "source"});
        write("source/README.md", "hello\n");
        write("source/app.txt", "one\ntwo\nthree\n");
        git("source", {"add", "."});
        git("source", {"commit", "-q", "-m", "first"});
        git("source", {"push", "-q", "origin", "main"});
        git(".", {"clone", "-q", (root() / "upstream.git").string(), "dest"});
        std::filesystem::create_directories(temporary());
    }

    std::string path(const std::string& relative) const { return (root() / relative).string(); }

    // Two commits on the source that the remote does not have.
    void commitUnpushed() {
        write("source/feature.txt", "feature\n");
        git("source", {"add", "feature.txt"});
        git("source", {"commit", "-q", "-m", "feature"});
        write("source/app.txt", "one\ntwo\nthree\nfour\n");
        git("source", {"commit", "-q", "-am", "four"});
    }

    std::shared_ptr<HandoffRecordingRunner> recorder = std::make_shared<HandoffRecordingRunner>();

    HandoffExporter exporter(std::vector<std::string> roots, std::shared_ptr<AuditLog> audit = nullptr,
                             HandoffExporter::Limits limits = {},
                             HandoffExporter::ResolveSessionWorktree sessions = {}) {
        HandoffExporter::AllowedRoots allowed = [roots]() -> boost::asio::awaitable<std::vector<std::string>> {
            co_return roots;
        };
        return HandoffExporter(recorder, "/usr/bin/git", hostEnvironment(), limits, std::move(sessions),
                               std::move(allowed), std::move(audit), {}, temporary());
    }
    HandoffImporter importer(std::vector<std::string> roots, std::shared_ptr<AuditLog> audit = nullptr,
                             HandoffImporter::Limits limits = {}, HandoffImporter::Now now = {},
                             HandoffImporter::MakeSuffix suffix = {}) {
        HandoffImporter::AllowedRepoRoots allowed = [roots]() -> boost::asio::awaitable<std::vector<std::string>> {
            co_return roots;
        };
        return HandoffImporter(recorder, "/usr/bin/git", hostEnvironment(), limits, std::move(allowed),
                               std::move(audit), std::move(now), std::move(suffix), temporary());
    }

    HandoffResult<HandoffExportResponse> exportPath(const HandoffExporter& exporter, const std::string& worktree,
                                                    bool uncommitted = true, bool untracked = true) {
        HandoffExportRequest request;
        request.worktreePath = worktree;
        request.includeUncommitted = uncommitted;
        request.includeUntracked = untracked;
        return exportWith(exporter, request);
    }
    HandoffResult<HandoffExportResponse> exportWith(const HandoffExporter& exporter, HandoffExportRequest request) {
        return pool.run([&]() -> boost::asio::awaitable<HandoffResult<HandoffExportResponse>> {
            auto exporting = exporter.export_(request, "device-1");
            co_return co_await std::move(exporting);
        });
    }
    HandoffResult<HandoffImportResponse> importWith(const HandoffImporter& importer, HandoffImportRequest request) {
        return pool.run([&]() -> boost::asio::awaitable<HandoffResult<HandoffImportResponse>> {
            auto importing = importer.importHandoff(request, "device-2");
            co_return co_await std::move(importing);
        });
    }

    bool branchExists(const std::string& repo, const std::string& branch) {
        return tryGit(repo, {"show-ref", "--verify", "--quiet", "refs/heads/" + branch}).status == 0;
    }
    std::string worktreeList(const std::string& repo) { return git(repo, {"worktree", "list", "--porcelain"}); }
    bool temporaryIsEmpty() { return std::filesystem::is_empty(temporary()); }
};

// An audit log in its own folder; `broken` puts a folder where the file goes,
// so no intent line can be written.
struct AuditFolder {
    TemporaryDirectory dir;
    std::shared_ptr<AuditLog> log;
    explicit AuditFolder(bool broken = false) {
        if (broken) std::filesystem::create_directories(std::filesystem::path(dir.path()) / AuditLog::fileName);
        log = std::make_shared<AuditLog>(dir.path(), [](std::string_view) {});
    }
    std::vector<AuditEntry> entries(IoPool& pool) {
        return pool.run([l = log]() { return l->entries(); });
    }
};

}  // namespace nuvik::host::testing
