#pragma once
// A start service over the real registry, write gate, device store and audit
// log, with a scriptable terminal source and a catalog of real folders.
#include <filesystem>
#include <fstream>
#include <functional>

#include "Connection/ConnectionRig.hpp"
#include "Start/StartService.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host::testing {

// A source that offers terminals and "starts" agents by calling a script.
class StartingSource : public TestSource {
public:
    using TestSource::TestSource;
    using OnStart = std::function<SourceResult<std::string>(const AgentLaunch&, int count)>;

    void offer(std::vector<StartTarget> targets) {
        std::lock_guard lock(mutex_);
        targets_ = std::move(targets);
    }
    void onStart(OnStart answer) {
        std::lock_guard lock(mutex_);
        onStart_ = std::move(answer);
    }
    void holdStarts(std::shared_ptr<AsyncGate> gate) {
        std::lock_guard lock(mutex_);
        gate_ = std::move(gate);
    }
    void worktreeAnswer(SourceResult<std::string> answer) {
        std::lock_guard lock(mutex_);
        worktree_ = std::move(answer);
    }
    std::vector<AgentLaunch> launches() const {
        std::lock_guard lock(mutex_);
        return launches_;
    }
    int targetReads() const { return targetReads_; }

    boost::asio::awaitable<SourceResult<std::vector<StartTarget>>> startTargets(std::string) override {
        ++targetReads_;
        std::lock_guard lock(mutex_);
        co_return targets_;
    }
    boost::asio::awaitable<SourceResult<std::string>> start(AgentLaunch launch, std::string) override {
        std::shared_ptr<AsyncGate> gate;
        OnStart answer;
        int count = 0;
        {
            std::lock_guard lock(mutex_);
            launches_.push_back(launch);
            count = static_cast<int>(launches_.size());
            gate = gate_;
            answer = onStart_;
        }
        if (gate) {
            auto waiting = gate->wait();
            co_await std::move(waiting);
        }
        if (answer) co_return answer(launch, count);
        co_return std::string("raw-") + std::to_string(count);
    }
    boost::asio::awaitable<SourceResult<std::string>> createStartWorktree(RepoEntry repo, std::string branch) override {
        std::optional<SourceResult<std::string>> answer;
        {
            std::lock_guard lock(mutex_);
            answer = worktree_;
        }
        if (answer) co_return *answer;
        auto creating = SessionSource::createStartWorktree(std::move(repo), std::move(branch));
        co_return co_await std::move(creating);
    }

private:
    mutable std::mutex mutex_;
    std::vector<StartTarget> targets_;
    OnStart onStart_;
    std::shared_ptr<AsyncGate> gate_;
    std::vector<AgentLaunch> launches_;
    std::optional<SourceResult<std::string>> worktree_;
    std::atomic<int> targetReads_{0};
};

struct StartRig {
    ConnectionRig c;
    IoPool& pool = c.pool;
    std::filesystem::path root = std::filesystem::canonical(c.dir.path());
    std::vector<RepoEntry> repos;
    std::shared_ptr<std::vector<RecentConversation>> recent = std::make_shared<std::vector<RecentConversation>>();
    std::shared_ptr<std::atomic<bool>> catalogRead = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<StartingSource> source;
    std::shared_ptr<StartService> service;
    std::string claude;

    explicit StartRig(bool fixtures = false, std::string sourceID = "test",
                      StartBriefWait wait = {std::chrono::milliseconds(300), std::chrono::milliseconds(20)}) {
        for (int i = 0; i < 4; ++i) {
            RepoEntry repo;
            repo.id = (root / (std::string("repo") + std::to_string(i))).string();
            repo.name = std::string("repo") + std::to_string(i);
            repo.kind = RepoEntry::Kind::git;
            repo.worktrees = std::vector<WorktreeEntry>{{repo.id, "main", true}, {repo.id + "-wt", "wt", false}};
            std::filesystem::create_directories(repo.id);
            std::filesystem::create_directories(repo.id + "-wt");
            repos.push_back(repo);
        }
        RepoEntry folder;
        folder.id = (root / "plain").string();
        folder.kind = RepoEntry::Kind::folder;
        std::filesystem::create_directories(folder.id);
        repos.push_back(folder);

        source = std::make_shared<StartingSource>(sourceID);
        source->offer({{"t1", sourceID, "Test terminal"}});
        pool.run([r = c.registryRig.registry, s = source]() { return r->register_(s); });
        // A first discovery, so running conversations can be told apart.
        c.registryRig.refreshAll();

        StartService::Options options;
        options.registry = c.registryRig.registry;
        auto catalog = repos;
        options.repos = [catalog, read = catalogRead]() -> boost::asio::awaitable<std::optional<RepoCatalog>> {
            if (!*read) co_return std::nullopt;
            co_return RepoCatalog{catalog, Date{}};
        };
        options.gate = c.gate;
        options.devices = c.devices;
        options.audit = c.audit;
        options.fixtureMode = fixtures;
        options.conversations = [list = recent](std::string) -> boost::asio::awaitable<std::vector<RecentConversation>> {
            co_return *list;
        };
        options.briefWait = wait;
        service = StartService::make(pool.executor(), std::move(options));

        // An installed claude that the catalog recognises.
        claude = (root / "claude").string();
        writeScript(claude, "echo '--model <model> --effort <level> (low, medium, high, xhigh, max)'\n");
        pool.run([s = service, path = claude]() {
            return s->detectInstalledAgents([path](StartAgent a) -> std::optional<std::string> {
                if (a == StartAgent::claude) return path;
                return std::nullopt;
            });
        });
        c.pair("phone");
    }

    StartSessionRequest request(int repo = 0, std::string brief = "", std::optional<std::string> newBranch = {}) {
        return StartSessionRequest{source->id(), "t1", StartPlace{repos[repo].id, repos[repo].id, newBranch},
                                   StartAgent::claude, std::move(brief)};
    }
    StartIntent agent(StartSessionRequest r, std::optional<std::string> conversation = {},
                      std::optional<StartSettings> settings = {}) {
        return startintent::agent{std::move(r), std::move(conversation), std::move(settings), std::nullopt};
    }
    StartSessionResult start(StartIntent intent, std::string requestId, std::string device = "phone",
                             bool local = false) {
        return pool.run([s = service, intent, requestId, device, local]() {
            return s->start(intent, requestId, device, local);
        });
    }
    std::future<StartSessionResult> startLater(StartIntent intent, std::string requestId) {
        return boost::asio::co_spawn(pool.executor(), service->start(intent, requestId, "phone", false),
                                     boost::asio::use_future);
    }
    std::expected<StartOptions, WireError> options(std::string repoId, std::string path) {
        return pool.run([s = service, repoId, path]() { return s->options("o1", repoId, path); });
    }
    // The row a started agent shows once the source is read again.
    void showRow(std::string rawID, SessionState state = SessionState::idle(),
                 SessionCapabilities capabilities = SessionCapabilities::sendText) {
        source->setRows({sourceRow(std::move(rawID), Date{}, std::move(state), capabilities)});
    }
    std::vector<AuditEntry> audit() { return c.auditLines(); }
};

inline WireError wire(WireErrorCode code, std::string message) { return WireError(code, std::move(message)); }

}  // namespace nuvik::host::testing
