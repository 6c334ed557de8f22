#include <gtest/gtest.h>

#include "Start/StartRig.hpp"
#include "Start/TerminalStart.hpp"

namespace nuvik::host::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string conversation = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::vector<std::string> results(const std::vector<AuditEntry>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.result);
    return out;
}

TEST(StartService, RequestIdsAreCheckedBeforeAnythingElse) {
    StartRig rig;
    const std::string exact(128, 'r');
    EXPECT_EQ(rig.start(rig.agent(rig.request()), exact).error, std::nullopt);

    const std::string over(129, 'q');
    const auto tooLong = rig.start(rig.agent(rig.request()), over);
    EXPECT_EQ(tooLong.requestId, std::string(128, 'q'));
    EXPECT_EQ(tooLong.error, wire(WireErrorCode::refused, "Invalid request id."));
    EXPECT_EQ(rig.start(rig.agent(rig.request()), std::string("a\0b", 3)).error,
              wire(WireErrorCode::refused, "Invalid request id."));
    EXPECT_EQ(rig.start(rig.agent(rig.request()), "").error, wire(WireErrorCode::refused, "Invalid request id."));
    // Only the first start launched and was audited (intent and outcome).
    EXPECT_EQ(rig.source->launches().size(), 1u);
    EXPECT_EQ(results(rig.audit()), (std::vector<std::string>{"requested", "ok"}));
}

TEST(StartService, OnlyLocalCallersMayUseTheLocalDevice) {
    StartRig rig;
    const auto unpaired = wire(WireErrorCode::unauthorized, "This device was unpaired.");
    EXPECT_EQ(rig.start(rig.agent(rig.request()), "a", "local-cli", false).error, unpaired);
    EXPECT_EQ(rig.start(rig.agent(rig.request()), "b", "stranger", false).error, unpaired);
    auto lines = rig.audit();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].result, "unauthorized");
    EXPECT_EQ(lines[0].deviceId, "local-cli");
    EXPECT_EQ(lines[0].kind, AuditKind::startSession);
    EXPECT_TRUE(rig.source->launches().empty());

    const auto local = rig.start(rig.agent(rig.request()), "c", "local-cli", true);
    EXPECT_EQ(local.error, std::nullopt);
    EXPECT_EQ(local.sessionId, "test:raw-1");
}

TEST(StartService, IdenticalStartsShareOneLaunchAndItsResult) {
    StartRig rig;
    auto gate = std::make_shared<AsyncGate>();
    rig.source->holdStarts(gate);
    auto first = rig.startLater(rig.agent(rig.request()), "same");
    ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }));
    auto second = rig.startLater(rig.agent(rig.request()), "same");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(second.wait_for(0s), std::future_status::timeout) << "the repeat waits for the first";
    gate->open();
    const auto a = first.get();
    const auto b = second.get();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.sessionId, "test:raw-1");
    EXPECT_EQ(rig.start(rig.agent(rig.request()), "same"), a);
    EXPECT_EQ(rig.source->launches().size(), 1u);
    // Another device's same request id is its own start.
    rig.c.pair("tablet");
    EXPECT_EQ(rig.start(rig.agent(rig.request()), "same", "tablet").sessionId, "test:raw-2");
}

TEST(StartService, ANinthRunningStartIsRefusedAndNotRemembered) {
    StartRig rig;
    auto gate = std::make_shared<AsyncGate>();
    rig.source->holdStarts(gate);
    std::vector<std::future<StartSessionResult>> running;
    for (int i = 0; i < 8; ++i) running.push_back(rig.startLater(rig.agent(rig.request(i % 2)), std::string("r") + std::to_string(i)));
    ASSERT_TRUE(eventually([&] { return gate->waiting() == 8; }));
    EXPECT_EQ(rig.start(rig.agent(rig.request(2)), "ninth").error,
              wire(WireErrorCode::rateLimited, "Too many starts are in progress."));
    gate->open();
    for (auto& f : running) EXPECT_EQ(f.get().error, std::nullopt);
    const auto again = rig.start(rig.agent(rig.request(2)), "ninth");
    EXPECT_EQ(again.error, std::nullopt);
    EXPECT_EQ(rig.source->launches().size(), 9u);
}

TEST(StartService, StartsAreLimitedPerRepositoryAndRequestIdsAreSpent) {
    StartRig rig;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.start(rig.agent(rig.request(0)), std::string("s") + std::to_string(i)).error, std::nullopt);
    EXPECT_EQ(rig.start(rig.agent(rig.request(0)), "s5").error,
              wire(WireErrorCode::rateLimited, "At most 5 starts per 10 seconds per repository."));
    EXPECT_EQ(results(rig.audit()).back(), "rateLimited");
    EXPECT_EQ(rig.start(rig.agent(rig.request(1)), "other").error, std::nullopt);
    EXPECT_EQ(rig.source->launches().size(), 6u);

    // The write gate remembers request ids of finished starts under other connections' writes too.
    const auto replay = rig.pool.run([g = rig.c.gate]() { return g->admit("phone", "other", "start:x"); });
    EXPECT_EQ(replay, WriteAdmission(writeadmission::duplicate{std::nullopt}));
}

TEST(StartService, OptionsPlaceTheFolderInTheCatalog) {
    StartRig rig;
    const auto notInCatalog = wire(WireErrorCode::refused, "Choose a folder or worktree from this host's catalog.");
    const auto& repo = rig.repos[0];
    EXPECT_TRUE(rig.options(repo.id, repo.id).has_value());
    EXPECT_TRUE(rig.options(repo.id, repo.id + "-wt").has_value()) << "a worktree of the entry";
    EXPECT_EQ(rig.options(repo.id, rig.repos[1].id).error(), notInCatalog) << "another entry's folder";
    EXPECT_EQ(rig.options("/nowhere", repo.id).error(), notInCatalog);
    EXPECT_EQ(rig.options(repo.id, "relative").error(), notInCatalog);
    EXPECT_EQ(rig.options(repo.id, repo.id + "/").error(), notInCatalog) << "compared as text";
    fs::remove(repo.id + "-wt");
    EXPECT_EQ(rig.options(repo.id, repo.id + "-wt").error(), wire(WireErrorCode::refused, "That folder no longer exists."));
    *rig.catalogRead = false;
    EXPECT_EQ(rig.options(repo.id, repo.id).error(), notInCatalog) << "no catalog reading yet";

    // A new branch only from a git repository's own folder.
    *rig.catalogRead = true;
    fs::create_directories(repo.id + "-wt");
    StartSessionRequest fromWorktree = rig.request(0, "", "feature");
    fromWorktree.place.path = repo.id + "-wt";
    EXPECT_EQ(rig.start(rig.agent(fromWorktree), "w").error, notInCatalog);
    StartSessionRequest fromFolder = rig.request(4, "", "feature");
    EXPECT_EQ(rig.start(rig.agent(fromFolder), "f").error, notInCatalog);
    EXPECT_TRUE(rig.source->launches().empty());
}

TEST(StartService, OptionsCollectTargetsConversationsAndModels) {
    StartRig rig;
    std::vector<StartTarget> many;
    for (int i = 0; i < 40; ++i) many.push_back({std::string("t") + std::to_string(i), "test", "T"});
    rig.source->offer(many);
    auto later = std::make_shared<StartingSource>("later");
    later->offer({{"x", "later", "X"}});
    rig.pool.run([r = rig.c.registryRig.registry, later]() { return r->register_(later); });
    for (int i = 0; i < 35; ++i)
        rig.recent->push_back({std::string("id") + std::to_string(i), StartAgent::claude, "T", Date{}});

    const auto options = rig.options(rig.repos[0].id, rig.repos[0].id);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->requestId, "o1");
    EXPECT_EQ(options->targets.size(), 32u);
    EXPECT_EQ(later->targetReads(), 0) << "no source is asked once 32 targets are there";
    EXPECT_EQ(options->conversations.size(), 30u);
    EXPECT_EQ(options->managedShell, std::nullopt);
    EXPECT_EQ(options->supportsOpenCode, false);
    ASSERT_TRUE(options->launchModels.has_value());
    EXPECT_EQ(options->launchModels->at("claude").size(), 3u);
    EXPECT_TRUE(options->launchModels->at("codex").empty()) << "codex is not installed";
    EXPECT_EQ(options->permissionModes,
              (std::map<std::string, std::vector<StartPermission>>{
                  {"claude", {StartPermission::plan, StartPermission::acceptEdits}},
                  {"codex", {StartPermission::readOnly, StartPermission::workspaceWrite}}}));
}

TEST(StartService, FixtureHostsNeedNoFolderAndKeepTheEnvironmentProgram) {
    StartRig rig(true);
    fs::remove_all(rig.repos[0].id);
    const auto options = rig.options(rig.repos[0].id, rig.repos[0].id);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->supportsOpenCode, true);
    EXPECT_EQ(rig.start(rig.agent(rig.request(0)), "f").error, std::nullopt);
    ASSERT_EQ(rig.source->launches().size(), 1u);
    EXPECT_EQ(rig.source->launches()[0].executable, "/usr/bin/env");
    EXPECT_EQ(rig.source->launches()[0].arguments, std::vector<std::string>{"claude"});
}

TEST(StartService, LaunchesTheInstalledAgentAndTypesTheBriefOnceTheRowIsReady) {
    StartRig rig(false, "test", {std::chrono::seconds(10), std::chrono::milliseconds(20)});
    rig.source->onStart([&](const AgentLaunch&, int) -> SourceResult<std::string> {
        // Working at first; ready on a later look.
        rig.showRow("abc", SessionState::working());
        return std::string("abc");
    });
    auto started = rig.startLater(rig.agent(rig.request(1, "Fix the bug")), "b1");
    ASSERT_TRUE(eventually([&] { return rig.source->discoveries() >= 3; }));
    EXPECT_TRUE(rig.source->calls().empty()) << "nothing typed into a working agent";
    rig.showRow("abc");
    const auto result = started.get();
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.sessionId, "test:abc");
    EXPECT_EQ(result.cwd, rig.repos[1].id);
    EXPECT_EQ(rig.source->calls(), std::vector<std::string>{"text abc Fix the bug"});
    const auto launches = rig.source->launches();
    ASSERT_EQ(launches.size(), 1u);
    const auto& launch = launches[0];
    EXPECT_EQ(launch.executable, rig.claude) << "the agent runs directly, not through env";
    EXPECT_TRUE(launch.arguments.empty());
    EXPECT_EQ(launch.cwd, rig.repos[1].id);
    auto lines = rig.audit();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].result, "requested");
    EXPECT_EQ(lines[0].byteCount, 11);
    EXPECT_EQ(lines[1].result, "ok");
    EXPECT_EQ(lines[1].sessionId, "test:abc");

    // A source that gives the full id keeps it.
    rig.source->onStart([&](const AgentLaunch&, int) -> SourceResult<std::string> { return std::string("test:xyz"); });
    EXPECT_EQ(rig.start(rig.agent(rig.request(1)), "b2").sessionId, "test:xyz");
}

TEST(StartService, RowsThatDoNotTakeInputNeverGetTheBrief) {
    struct Case {
        std::string name;
        SessionState state;
        SessionCapabilities capabilities;
        bool pendingPermission;
    };
    const std::vector<Case> cases = {
        {"working", SessionState::working(), SessionCapabilities::sendText, false},
        {"asking a question", SessionState::needsYou(NeedsYouReason::question), SessionCapabilities::sendText, false},
        {"waiting on a permission", SessionState::needsYou(NeedsYouReason::permission), SessionCapabilities::sendText,
         false},
        {"read-only terminal", SessionState::idle(), SessionCapabilities::readScreen, false},
        {"idle with a pending permission", SessionState::idle(), SessionCapabilities::sendText, true},
    };
    for (const auto& c : cases) {
        StartRig rig;
        rig.source->onStart([&](const AgentLaunch&, int) -> SourceResult<std::string> {
            auto row = sourceRow("abc", Date{}, c.state, c.capabilities);
            if (c.pendingPermission) {
                PermissionRequest request;
                request.id = "p1";
                row.pendingPermission = request;
            }
            rig.source->setRows({row});
            return std::string("abc");
        });
        const auto result = rig.start(rig.agent(rig.request(0, "brief")), "n");
        EXPECT_EQ(result.error,
                  WireError(WireErrorCode::adapterFailed,
                            "The session started, but it was not ready for the brief, so the brief was not sent. "
                            "Open the new session to send it.",
                            true))
            << c.name;
        EXPECT_EQ(result.sessionId, "test:abc") << c.name;
        EXPECT_TRUE(rig.source->calls().empty()) << c.name;
        EXPECT_GE(rig.source->discoveries(), 3) << c.name << ": each look follows a refresh";
    }
}

TEST(StartService, AZmxStartFindsItsLongerRowId) {
    StartRig rig(false, "zmx");
    rig.source->onStart([&](const AgentLaunch&, int) -> SourceResult<std::string> {
        rig.source->setRows({sourceRow("abcd"), sourceRow("abc~2")});
        return std::string("zmx:abc");
    });
    const auto result = rig.start(rig.agent(rig.request(0, "hi")), "z");
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.sessionId, "zmx:abc~2");
    EXPECT_EQ(rig.source->calls(), std::vector<std::string>{"text abc~2 hi"});

    // No row in either look: no session id to offer.
    rig.source->onStart([&](const AgentLaunch&, int) -> SourceResult<std::string> {
        rig.source->setRows({});
        return std::string("zmx:gone");
    });
    const auto missing = rig.start(rig.agent(rig.request(0)), "z2");
    EXPECT_EQ(missing.error, std::nullopt);
    EXPECT_EQ(missing.sessionId, std::nullopt);
}

TEST(StartService, RefusesUnusableSettingsSourcesAndTerminals) {
    StartRig rig;
    StartSettings effortOnly{std::nullopt, "high", std::nullopt};
    EXPECT_EQ(rig.start(rig.agent(rig.request(), std::nullopt, effortOnly), "e").error,
              wire(WireErrorCode::notSupported, "A configured start requires an available model or mode."));
    StartSettings modeOnly{std::nullopt, std::nullopt, StartPermission::plan};
    EXPECT_EQ(rig.start(rig.agent(rig.request(), std::nullopt, modeOnly), "m").error, std::nullopt);
    EXPECT_EQ(rig.source->launches().back().arguments, (std::vector<std::string>{"--permission-mode", "plan"}));
    StartSettings model{"opus", "max", std::nullopt};
    EXPECT_EQ(rig.start(rig.agent(rig.request(), std::nullopt, model), "o").error, std::nullopt);
    EXPECT_EQ(rig.source->launches().back().arguments, (std::vector<std::string>{"--model", "opus", "--effort", "max"}));

    auto unknownSource = rig.request();
    unknownSource.sourceId = "kitty";
    EXPECT_EQ(rig.start(rig.agent(unknownSource), "k").error,
              wire(WireErrorCode::notSupported, "That terminal is unavailable. Choose another terminal."));
    auto goneTarget = rig.request();
    goneTarget.targetId = "t9";
    EXPECT_EQ(rig.start(rig.agent(goneTarget), "t").error,
              wire(WireErrorCode::notSupported, "That terminal is no longer available. Choose a terminal again."));
    // Another repository: five starts on the first are its limit.
    auto codex = rig.request(1);
    codex.agent = StartAgent::codex;
    EXPECT_EQ(rig.start(rig.agent(codex), "c").error,
              wire(WireErrorCode::notSupported, "codex is not installed on this host."));
    EXPECT_EQ(rig.source->launches().size(), 2u);
}

TEST(StartService, ResumesOnlyConversationsOfThisFolderAndAgent) {
    StartRig rig;
    rig.recent->push_back({conversation, StartAgent::claude, "Earlier", Date{}});
    std::string upper = conversation;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const auto resumed = rig.start(rig.agent(rig.request(), upper), "r1");
    EXPECT_EQ(resumed.error, std::nullopt);
    EXPECT_EQ(rig.source->launches().back().arguments, (std::vector<std::string>{"--resume", upper}));
    EXPECT_EQ(rig.audit().back().kind, AuditKind::resumeSession);

    const auto other = "11111111-2222-3333-4444-555555555555";
    EXPECT_EQ(rig.start(rig.agent(rig.request(), std::string(other)), "r2").error,
              wire(WireErrorCode::refused, "Choose a recent conversation from this folder and agent."));
    // The resumed conversation is claimed now; another one is refused on a new branch.
    EXPECT_EQ(rig.start(rig.agent(rig.request(0, "", "feature"), std::string(other)), "r3").error,
              wire(WireErrorCode::refused, "Choose an existing conversation in its original folder."));
    EXPECT_EQ(rig.source->launches().size(), 1u);
}

TEST(StartService, AResumeKeepsItsClaimUnlessTheTerminalCertainlyRefused) {
    StartRig rig;
    rig.recent->push_back({conversation, StartAgent::claude, "Earlier", Date{}});
    // The terminal program could not be run at all: the claim is dropped.
    rig.source->onStart([](const AgentLaunch&, int) -> SourceResult<std::string> {
        return std::unexpected(TerminalStart::runnerFailure(CommandRunnerError::launchFailed("kitty")));
    });
    EXPECT_EQ(rig.start(rig.agent(rig.request(0), conversation), "c1").error,
              wire(WireErrorCode::adapterFailed, "The session source failed"));
    // So the next resume may run; it times out, and the outcome is unknown.
    rig.source->onStart([](const AgentLaunch&, int) -> SourceResult<std::string> {
        return std::unexpected(TerminalStart::runnerFailure(CommandRunnerError::timedOut("kitty")));
    });
    EXPECT_EQ(rig.start(rig.agent(rig.request(1), conversation), "c2").error,
              wire(WireErrorCode::refused,
                   "The terminal did not confirm the resume. Check the inbox before retrying."));
    // The kept claim refuses a third resume before anything launches.
    rig.source->onStart({});
    const auto third = rig.start(rig.agent(rig.request(2), conversation), "c3");
    ASSERT_TRUE(third.error.has_value());
    EXPECT_EQ(third.error->code, WireErrorCode::refused);
    EXPECT_EQ(rig.source->launches().size(), 2u);
}

TEST(StartService, AFailureAfterTheWorktreeNamesWhereItRemains) {
    StartRig rig;
    const std::string folder = (rig.root / "repo0-worktrees" / "feature").string();
    fs::create_directories(folder);
    rig.source->worktreeAnswer(folder);
    rig.source->onStart([](const AgentLaunch&, int) -> SourceResult<std::string> {
        return std::unexpected(SourceFailure(SourceError::commandFailed("Terminal start failed")));
    });
    const auto failed = rig.start(rig.agent(rig.request(0, "", "feature")), "w1");
    EXPECT_EQ(failed.cwd, folder);
    EXPECT_EQ(failed.error, wire(WireErrorCode::adapterFailed,
                                 "The session source failed The new worktree remains at " + folder + "."));
    EXPECT_EQ(rig.source->launches().back().cwd, folder);

    // A source that hands back the repository itself made no new worktree.
    rig.source->worktreeAnswer(rig.repos[0].id);
    EXPECT_EQ(rig.start(rig.agent(rig.request(0, "", "other")), "w2").error,
              wire(WireErrorCode::refused, "The adapter did not return a new worktree folder."));
    EXPECT_EQ(rig.source->launches().size(), 1u);
}

TEST(StartService, ManagedShellsNeedAKeeperAndAnExistingFolder) {
    StartRig rig;
    const auto unavailable = wire(WireErrorCode::notSupported, "Managed shell start is unavailable.");
    StartIntent plain = startintent::shell{StartPlace{rig.repos[0].id, rig.repos[0].id, std::nullopt}, "/bin/bash"};
    EXPECT_EQ(rig.start(plain, "s1").error, unavailable);
    StartIntent branched = startintent::shell{StartPlace{rig.repos[0].id, rig.repos[0].id, "feature"}, "/bin/bash"};
    EXPECT_EQ(rig.start(branched, "s2").error, unavailable);
    StartIntent misplaced = startintent::shell{StartPlace{"/elsewhere", "/elsewhere", "feature"}, "/bin/bash"};
    EXPECT_EQ(rig.start(misplaced, "s3").error,
              wire(WireErrorCode::refused, "Choose a folder or worktree from this host's catalog."));
    // No intent line: nothing was authorized.
    for (const auto& line : rig.audit()) EXPECT_NE(line.result, "requested");
}

}  // namespace
}  // namespace nuvik::host::testing
