// The two handoff routes on a real server on 127.0.0.1: a whole export and
// import between two repositories through HTTP, every refusal with its
// status and message, and the default service over the registry, the
// changes service and a repository catalog source.
#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "Changes/ChangesService.hpp"
#include "Devices/DeviceStore.hpp"
#include "Devices/DeviceTestSupport.hpp"
#include "Devices/MemoryPreviewKeys.hpp"
#include "Handoff/HandoffFixture.hpp"
#include "Handoff/SessionHandoffService.hpp"
#include "LocalCommand/LocalCommandFailure.hpp"
#include "Registry/RegistryRig.hpp"
#include "Repos/RepoCatalogSource.hpp"
#include "Server/HttpTestClient.hpp"
#include "Server/ServingHost.hpp"
#include "nuvik/handoff/SessionHandoffSafety.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::AuditFolder;
using testing::HandoffRepos;
using testing::HttpReply;
using testing::HttpTestConnection;

const std::string token = "handoff-test-token-made-at-pairing-000000001";

std::shared_ptr<DeviceStore> pairedDevices(const fs::path& data) {
    auto store = std::make_shared<DeviceStore>(data, std::nullopt, std::make_shared<testing::MemoryKeys>());
    DevicesFile file;
    DeviceRecord record;
    record.id = "phone-1";
    record.name = "Phone";
    record.tokenSHA256 = DeviceStore::sha256(token);
    record.pairedAt = *DateCoding::parse("2025-03-01T09:30:00Z");
    file.devices.push_back(record);
    testing::putDevices(store->devicesPath(), file);
    return store;
}

template <class T> std::string json(const T& value) { return *WireCoding::wireEncoder().encode(value); }

struct HandoffHost {
    HandoffRepos repos;
    testing::TemporaryDirectory deviceFolder;
    AuditFolder audit;
    std::atomic<int> importHooks{0};
    std::unique_ptr<testing::ServingHost> host;

    explicit HandoffHost(std::shared_ptr<SessionHandoffService> service = nullptr) {
        if (!service) {
            service = std::make_shared<SessionHandoffService>(
                repos.exporter({repos.path("source")}, audit.log),
                repos.importer({repos.path("dest")}, audit.log),
                [this]() -> asio::awaitable<void> {
                    ++importHooks;
                    co_return;
                });
        }
        host = std::make_unique<testing::ServingHost>(
            [service](HostServer& server) { server.addHandoffRoutes(service); },
            [](HostConfig& config) { config.allowedTailscaleLogins = {"me@example.com"}; },
            pairedDevices(fs::path(deviceFolder.path()) / "data"));
    }

    std::optional<HttpReply> post(const std::string& route, const std::string& body, testing::HeaderList headers = {
                                                                                          {"Authorization", "Bearer " + token}}) {
        return testing::exchange(HttpTestConnection::loopback(host->port()),
                                 testing::httpRequest("POST", "/v1/handoff/" + route, headers, body));
    }
};

void expectJSONReply(const HttpReply& reply, int status, const std::string& reason) {
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.reason, reason);
    EXPECT_EQ(reply.headers.at("content-type"), "application/json");
    EXPECT_EQ(reply.headers.at("content-length"), std::to_string(reply.body.size()));
}

TEST(HandoffRoutes, ExportThenImportMovesTheWorkBetweenRepositories) {
    HandoffHost rig;
    auto& repos = rig.repos;
    repos.commitUnpushed();
    repos.write("source/README.md", "hello\nmoved\n");
    repos.write("source/docs/plan.md", "# Plan\n");

    HandoffExportRequest exportRequest;
    exportRequest.worktreePath = repos.path("source");
    exportRequest.includeUncommitted = true;
    exportRequest.includeUntracked = true;
    exportRequest.note = "Continue with the plan.";
    auto exported = rig.post("export", json(exportRequest));
    ASSERT_TRUE(exported);
    expectJSONReply(*exported, 200, "OK");
    // Slashes stay unescaped in paths and refs.
    EXPECT_NE(exported->body.find("\"bundleRef\":\"refs/heads/main\""), std::string::npos);
    auto handoff = WireCoding::decoder().decode<HandoffExportResponse>(exported->body);
    ASSERT_TRUE(handoff) << exported->body.substr(0, 300);
    EXPECT_EQ(handoff->summary.unpushedCommitCount, 2);
    EXPECT_EQ(rig.importHooks.load(), 0);

    HandoffImportRequest importRequest;
    importRequest.targetRepoPath = repos.path("dest");
    importRequest.branchName = "handoff/continue";
    importRequest.handoff = *handoff;
    importRequest.writeHandoffNoteFile = true;
    auto imported = rig.post("import", json(importRequest));
    ASSERT_TRUE(imported);
    expectJSONReply(*imported, 200, "OK");
    auto result = WireCoding::decoder().decode<HandoffImportResponse>(imported->body);
    ASSERT_TRUE(result) << imported->body;
    EXPECT_EQ(result->branch, "handoff/continue");
    EXPECT_EQ(result->worktreePath, fs::canonical(repos.path("dest")).string() + "-worktrees/handoff-continue");
    EXPECT_EQ(result->headCommit, repos.head("source"));
    EXPECT_EQ(testing::readFile(result->worktreePath + "/README.md"), "hello\nmoved\n");
    EXPECT_EQ(testing::readFile(result->worktreePath + "/docs/plan.md"), "# Plan\n");
    EXPECT_EQ(testing::readFile(result->worktreePath + "/feature.txt"), "feature\n");
    EXPECT_NE(testing::readFile(result->worktreePath + "/HANDOFF.md").find("Continue with the plan."), std::string::npos);
    EXPECT_EQ(repos.head("dest", "handoff/continue"), repos.head("source"));
    // The hook ran before the reply was sent.
    EXPECT_EQ(rig.importHooks.load(), 1);

    const auto lines = rig.audit.entries(repos.pool);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].deviceId, "phone-1");
    EXPECT_EQ(lines[2].deviceId, "phone-1");
    EXPECT_EQ(lines[3].result, "ok");

    // The same branch again: a conflict, its message, and no second hook.
    auto again = rig.post("import", json(importRequest));
    ASSERT_TRUE(again);
    expectJSONReply(*again, 409, "Conflict");
    EXPECT_EQ(again->body, R"({"message":"Branch handoff/continue already exists on the destination host."})");
    EXPECT_EQ(rig.importHooks.load(), 1);
}

TEST(HandoffRoutes, EachRefusalHasItsStatusAndBody) {
    HandoffHost rig;
    auto& repos = rig.repos;
    HandoffExportRequest valid;
    valid.worktreePath = repos.path("source");
    const std::string validBody = json(valid);
    HandoffExportRequest v2 = valid;
    v2.version = 2;
    HandoffExportRequest missing = valid;
    missing.worktreePath = repos.path("source/absent");
    HandoffExportRequest outside = valid;
    outside.worktreePath = repos.path("dest");
    HandoffImportRequest notCataloged;
    notCataloged.targetRepoPath = repos.path("source");
    {
        auto handoff = repos.exportPath(repos.exporter({repos.path("source")}), repos.path("source"));
        ASSERT_TRUE(handoff);
        notCataloged.handoff = *handoff;
    }
    const testing::HeaderList bearer = {{"Authorization", "Bearer " + token}};
    auto with = [&](testing::HeaderList extra) {
        auto headers = bearer;
        headers.insert(headers.end(), extra.begin(), extra.end());
        return headers;
    };

    struct Case {
        std::string name;
        std::string route;
        std::string body;
        testing::HeaderList headers;
        int status;
        std::string reason;
        std::string replyBody;
    };
    const std::string forbidden = "Forbidden";
    const std::vector<Case> cases = {
        {"origin with a token", "export", validBody, with({{"Origin", "https://example.com"}}), 403, "Forbidden", forbidden},
        {"origin without a token", "import", validBody, {{"Origin", "null"}}, 403, "Forbidden", forbidden},
        {"no token", "export", validBody, {}, 401, "Unauthorized", "Unauthorized"},
        {"unknown token", "export", validBody, {{"Authorization", "Bearer nope"}}, 401, "Unauthorized", "Unauthorized"},
        {"foreign login", "export", validBody, with({{"Tailscale-User-Login", "eve@example.com"}}), 403, "Forbidden",
         forbidden},
        {"export body over 64 KiB", "export", std::string(65'537, ' '), bearer, 413, "Content Too Large",
         "Content Too Large"},
        {"not JSON", "export", "{", bearer, 400, "Bad Request", "Bad Request"},
        {"missing field", "export", R"({"version":1,"worktreePath":"/x","includeUncommitted":true})", bearer, 400,
         "Bad Request", "Bad Request"},
        {"unsupported version", "export", json(v2), bearer, 422, "Unprocessable Content",
         json(LocalCommand::Failure{SessionHandoffValidationError::unsupportedVersion(2).message()})},
        {"missing worktree", "export", json(missing), bearer, 404, "Not Found",
         R"({"message":"Worktree path does not exist on this host."})"},
        {"outside the catalog", "export", json(outside), bearer, 403, "Forbidden",
         R"({"message":"Worktree path is outside this host's allowed repositories."})"},
        {"import target not cataloged", "import", json(notCataloged), bearer, 403, "Forbidden",
         R"({"message":"Target repository is not in the destination host's allowed catalog."})"},
    };
    for (const auto& c : cases) {
        auto reply = rig.post(c.route, c.body, c.headers);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        EXPECT_EQ(reply->reason, c.reason) << c.name;
        EXPECT_EQ(reply->body, c.replyBody) << c.name;
        if (c.replyBody.starts_with("{")) {
            EXPECT_EQ(reply->headers.at("content-type"), "application/json") << c.name;
        }
    }
    // Only the last four reached the service, and the three that passed its
    // request check were audited.
    const auto lines = rig.audit.entries(repos.pool);
    std::size_t intents = 0;
    for (const auto& line : lines) intents += line.result == "requested";
    EXPECT_EQ(intents, 3u);
    EXPECT_EQ(rig.importHooks.load(), 0);
}

TEST(HandoffRoutes, AnImportBodyOverItsLimitIsRefusedUnread) {
    HandoffHost rig;
    const std::size_t limit = 18'874'368;
    auto connection = HttpTestConnection::loopback(rig.host->port());
    ASSERT_TRUE(connection.connected());
    // The head alone announces the size: the reply comes before any body byte is sent.
    const std::string head = "POST /v1/handoff/import HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(limit + 1) +
                             "\r\n\r\n";
    ASSERT_TRUE(connection.send(head));
    auto reply = connection.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    EXPECT_EQ(reply->reason, "Content Too Large");
    EXPECT_TRUE(rig.audit.entries(rig.repos.pool).empty());

    // A body at the limit is read and judged as JSON.
    auto atLimit = rig.post("import", std::string(limit, ' '));
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->status, 400);
}

TEST(HandoffRoutes, TheDefaultServiceUsesTheRegistryAndTheCatalog) {
    HandoffRepos repos;
    testing::RegistryRig registry;
    fs::create_directories(repos.root() / "source/sub");
    SessionSummary row = testing::sourceRow("s1");
    row.cwd = repos.path("source/sub");
    registry.add("test", {row});
    registry.refreshAll();
    auto sessions = registry.pool.run([r = registry.registry]() { return r->sessions(); });
    ASSERT_EQ(sessions.size(), 1u);
    const std::string sessionId = sessions[0].id;

    // The catalog lists the destination with a worktree, and the source not at all.
    repos.git("dest", {"worktree", "add", "-q", "-b", "side", repos.path("dest-side")});
    auto reads = std::make_shared<std::atomic<int>>(0);
    RepoCatalogReading reading;
    RepoEntry entry;
    entry.id = repos.path("dest");
    entry.name = "dest";
    entry.kind = RepoEntry::Kind::git;
    entry.worktrees = std::vector<WorktreeEntry>{{repos.path("dest-side"), std::string("side"), false}};
    RepoEntry folder;
    folder.id = repos.path("source");
    folder.name = "source";
    folder.kind = RepoEntry::Kind::folder;
    reading.catalog.repos = {entry, folder};
    auto catalog = std::make_shared<RepoCatalogSource>(
        registry.pool.executor(), std::chrono::seconds(300),
        [reads, reading](Date) -> asio::awaitable<RepoCatalogReading> {
            ++*reads;
            co_return reading;
        });
    auto changes = std::make_shared<const ChangesService>(repos.recorder, "/usr/bin/git", nullptr,
                                                          ChangesService::RootOverride{}, ChangesService::Now{},
                                                          repos.hostEnvironment());
    AuditFolder audit;
    auto service = SessionHandoffService::makeDefault(registry.registry, changes, catalog, audit.log, repos.recorder,
                                                      std::nullopt, repos.hostEnvironment());
    EXPECT_EQ(service->exporter().git(), "/usr/bin/git");
    EXPECT_EQ(service->exporter().limits(), SessionHandoffService::defaultLimits);
    EXPECT_EQ(service->importer().limits().maxBundleBytes, 10'485'760);

    auto run = [&](auto operation) { return registry.pool.run(operation); };
    auto exportRequest = [&](std::optional<std::string> session, std::optional<std::string> path) {
        HandoffExportRequest request;
        request.sessionId = std::move(session);
        request.worktreePath = std::move(path);
        return run([&]() -> asio::awaitable<HandoffResult<HandoffExportResponse>> {
            auto exporting = service->export_(request, "phone-1");
            co_return co_await std::move(exporting);
        });
    };

    // By session: found through the registry, though its repository is not cataloged.
    auto bySession = exportRequest(sessionId, std::nullopt);
    ASSERT_TRUE(bySession) << bySession.error().message;
    EXPECT_EQ(bySession->summary.repoName, "source");
    EXPECT_EQ(reads->load(), 0);
    auto gone = exportRequest(std::string("no-such-session"), std::nullopt);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), SessionHandoffError::notFound("Session not found or its folder is not a git worktree."));

    // By path: the first use reads the catalog; a cataloged worktree may be
    // exported, a plain folder entry may not.
    auto byWorktree = exportRequest(std::nullopt, repos.path("dest-side"));
    ASSERT_TRUE(byWorktree) << byWorktree.error().message;
    EXPECT_EQ(byWorktree->summary.sourceBranch, "side");
    EXPECT_EQ(reads->load(), 1);
    auto byFolder = exportRequest(std::nullopt, repos.path("source"));
    ASSERT_FALSE(byFolder);
    EXPECT_EQ(byFolder.error().message, "Worktree path is outside this host's allowed repositories.");
    EXPECT_EQ(reads->load(), 1);

    // Imports: a worktree is not a target; a success reads the catalog once more.
    auto importInto = [&](const std::string& target) {
        HandoffImportRequest request;
        request.targetRepoPath = target;
        request.handoff = *bySession;
        return run([&]() -> asio::awaitable<HandoffResult<HandoffImportResponse>> {
            auto importing = service->importHandoff(request, "phone-1");
            co_return co_await std::move(importing);
        });
    };
    auto intoWorktree = importInto(repos.path("dest-side"));
    ASSERT_FALSE(intoWorktree);
    EXPECT_EQ(intoWorktree.error().message, "Target repository is not in the destination host's allowed catalog.");
    EXPECT_EQ(reads->load(), 1);
    auto intoRepo = importInto(repos.path("dest"));
    ASSERT_TRUE(intoRepo) << intoRepo.error().message;
    EXPECT_EQ(reads->load(), 2);

    // Without a catalog: sessions still export, paths and imports are refused.
    auto bare = SessionHandoffService::makeDefault(registry.registry, changes, nullptr, nullptr, repos.recorder,
                                                   std::nullopt, repos.hostEnvironment());
    HandoffExportRequest byPath;
    byPath.worktreePath = repos.path("dest");
    auto refusedPath = run([&]() -> asio::awaitable<HandoffResult<HandoffExportResponse>> {
        auto exporting = bare->export_(byPath, "phone-1");
        co_return co_await std::move(exporting);
    });
    ASSERT_FALSE(refusedPath);
    EXPECT_EQ(refusedPath.error().kind, SessionHandoffError::Kind::refused);
    HandoffExportRequest bySessionAgain;
    bySessionAgain.sessionId = sessionId;
    EXPECT_TRUE(run([&]() -> asio::awaitable<HandoffResult<HandoffExportResponse>> {
        auto exporting = bare->export_(bySessionAgain, "phone-1");
        co_return co_await std::move(exporting);
    }));
}

TEST(HandoffRoutes, CatalogRootsComeFromGitEntriesOnly) {
    RepoCatalog catalog;
    RepoEntry a{"/r/a", "a", RepoEntry::Kind::git,
                std::vector<WorktreeEntry>{{"/r/a", std::string("main"), true}, {"/r/a-wt", std::nullopt, false}},
                std::nullopt, std::nullopt};
    RepoEntry b{"/r/b", "b", RepoEntry::Kind::folder, std::nullopt, std::nullopt, std::nullopt};
    RepoEntry c{"/r/c", "c", RepoEntry::Kind::git, std::nullopt, std::nullopt, std::nullopt};
    catalog.repos = {a, b, c};
    EXPECT_EQ(SessionHandoffService::exportRoots(catalog), (std::vector<std::string>{"/r/a", "/r/a", "/r/a-wt", "/r/c"}));
    EXPECT_EQ(SessionHandoffService::importRoots(catalog), (std::vector<std::string>{"/r/a", "/r/c"}));
    EXPECT_TRUE(SessionHandoffService::exportRoots(std::nullopt).empty());
    EXPECT_TRUE(SessionHandoffService::importRoots(std::nullopt).empty());
}

}  // namespace
}  // namespace nuvik::host
