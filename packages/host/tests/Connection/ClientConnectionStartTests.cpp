#include <gtest/gtest.h>

#include "Connection/HelloedClient.hpp"
#include "Start/StartRig.hpp"

namespace nuvik::host::testing {
namespace {

TEST(StartFrames, OptionsAnswerWithTheRecordOrOnlyTheError) {
    StartRig rig;
    rig.c.starts = rig.service;
    HelloedClient client(rig.c, "phone");
    const auto& repo = rig.repos[0];
    const auto replies = client.exchange(clientframe::readStartOptions{"o1", repo.id, repo.id});
    ASSERT_EQ(caseNames(replies), (std::vector<std::string>{"startOptions", "writeResult"}));
    const auto& options = std::get<serverframe::startOptions>(replies[0])._0;
    EXPECT_EQ(options.requestId, "o1");
    EXPECT_EQ(options.targets, (std::vector<StartTarget>{{"t1", "test", "Test terminal"}}));
    EXPECT_EQ(replies[1], writeResult("o1"));

    EXPECT_EQ(client.exchange(clientframe::readStartOptions{"o2", repo.id, "/elsewhere"}),
              std::vector<ServerFrame>{writeResult(
                  "o2", WireError(WireErrorCode::refused, "Choose a folder or worktree from this host's catalog."))});
}

TEST(StartFrames, EachStartFrameBecomesItsIntentAndIsAnsweredTwice) {
    StartRig rig;
    rig.c.starts = rig.service;
    rig.recent->push_back({"0f8fad5b-d9cb-469f-a165-70867728950e", StartAgent::claude, "Earlier", Date{}});
    HelloedClient client(rig.c, "phone");
    const StartSettings plan{std::nullopt, std::nullopt, StartPermission::plan};
    struct Case {
        ClientFrame frame;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {clientframe::startSession{"s1", rig.request(0)}, {}},
        {clientframe::startConfiguredSession{"s2", rig.request(0), plan}, {"--permission-mode", "plan"}},
        {clientframe::startPermissionSession{"s3", rig.request(1), plan}, {"--permission-mode", "plan"}},
        {clientframe::resumeSession{"s4", {rig.request(1), "0f8fad5b-d9cb-469f-a165-70867728950e"}},
         {"--resume", "0f8fad5b-d9cb-469f-a165-70867728950e"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(c.frame.caseName()));
        const std::string id = *c.frame.requestId();
        const auto replies = client.exchange(c.frame);
        ASSERT_EQ(caseNames(replies), (std::vector<std::string>{"startResult", "writeResult"}));
        const auto& result = std::get<serverframe::startResult>(replies[0])._0;
        EXPECT_EQ(result.requestId, id);
        EXPECT_EQ(result.sessionId, std::string("test:raw-") + std::to_string(i + 1));
        EXPECT_EQ(result.error, std::nullopt);
        EXPECT_EQ(replies[1], writeResult(id));
        ASSERT_EQ(rig.source->launches().size(), i + 1);
        EXPECT_EQ(rig.source->launches()[i].arguments, c.arguments);
    }
    // A failed start: the same error in both frames.
    const auto refused = client.exchange(clientframe::startManagedShell{"m1", rig.request(0).place, "/bin/sh"});
    const WireError unavailable(WireErrorCode::notSupported, "Managed shell start is unavailable.");
    ASSERT_EQ(caseNames(refused), (std::vector<std::string>{"startResult", "writeResult"}));
    EXPECT_EQ(std::get<serverframe::startResult>(refused[0])._0.error, unavailable);
    EXPECT_EQ(refused[1], writeResult("m1", unavailable));
}

TEST(StartFrames, MalformedKeeperResumesAreRefusedBeforeAdmission) {
    StartRig rig;
    rig.c.starts = rig.service;
    HelloedClient client(rig.c, "phone");
    const WireError stale(WireErrorCode::refused, "This saved resume is no longer available.");
    const WireError unavailable(WireErrorCode::notSupported, "Managed shell start is unavailable.");
    const std::string revision(64, 'a');
    struct Case {
        std::string session;
        std::string revision;
        WireError error;
    };
    const std::vector<Case> cases = {
        {"rezoze:" + std::string(49, 'n'), revision, stale},
        {"rezoze:" + std::string(48, 'n'), std::string(64, 'A'), stale},
        {"rezoze:" + std::string(48, 'n'), std::string(63, 'a'), stale},
        {"rezoze:_x", revision, stale},
        {"tmux:x", revision, stale},
        // Well formed: admitted and audited, then refused for want of a keeper.
        {"rezoze:" + std::string(48, 'n'), revision, unavailable},
    };
    int id = 0;
    for (const auto& c : cases) {
        const std::string requestId = std::string("k") + std::to_string(++id);
        EXPECT_EQ(client.exchange(clientframe::resumeRezoze{requestId, c.session, c.revision}),
                  std::vector<ServerFrame>{writeResult(requestId, c.error)})
            << c.session << " " << c.revision;
    }
    const auto lines = rig.audit();
    ASSERT_EQ(lines.size(), 2u) << "only the well-formed resume was audited";
    EXPECT_EQ(lines[0].kind, AuditKind::resumeSession);
    EXPECT_EQ(lines[0].detail, "tap");
    EXPECT_EQ(lines[1].result, "notSupported");
}

}  // namespace
}  // namespace nuvik::host::testing
