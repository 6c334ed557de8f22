#include <thread>

#include <gtest/gtest.h>

#include "Registry/RegistryRig.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {
namespace {
using testing::eventually;

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::AsyncGate;
using testing::RegistryRig;
using testing::TestSource;
using testing::at;
using testing::describe;
using testing::sourceRow;
using V = std::vector<std::string>;
using Caps = SessionCapabilities;

std::string repeat(std::string_view unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

std::vector<SessionSummary> numberedRows(int count) {
    std::vector<SessionSummary> rows;
    for (int i = 0; i < count; ++i) rows.push_back(sourceRow("r" + std::to_string(i)));
    return rows;
}

// Routes

TEST(SessionRegistryRoutes, PublicIdsCarryTheirOwnSourcesPrefix) {
    RegistryRig rig;
    rig.add("tmux", {sourceRow("abc"), sourceRow("tmux:def"), sourceRow("zmx:7"), sourceRow("tmux"),
                     sourceRow("tmuxx:1")});
    rig.refreshAll();
    EXPECT_EQ(rig.sessionIDs(), (V{"tmux:abc", "tmux:def", "tmux:tmux", "tmux:tmuxx:1", "tmux:zmx:7"}));
    struct Case {
        std::string publicID;
        std::string rawID;
    };
    for (const Case& c : std::vector<Case>{{"tmux:abc", "abc"}, {"tmux:def", "tmux:def"}, {"tmux:zmx:7", "zmx:7"}}) {
        auto route = rig.pool.run([&]() { return rig.registry->route(c.publicID, {}); });
        ASSERT_TRUE(route) << c.publicID;
        EXPECT_EQ(route->rawID, c.rawID);
        EXPECT_EQ(route->source->id(), "tmux");
    }
}

TEST(SessionRegistryRoutes, RouteChecksThePublishedRowsCapabilities) {
    RegistryRig rig;
    const std::string refusal = "Tevra sessions are read-only on this host.";
    auto readOnly = rig.add("tevra", {sourceRow("a", at(1), SessionState::idle(), Caps::sendText),
                                      sourceRow("b", at(1), SessionState::idle(), Caps::readScreen)},
                            refusal);
    rig.add("plain", {sourceRow("c", at(1), SessionState::idle(), Caps::readScreen)});
    rig.refreshAll();
    // Loaded but not merged yet: unknown to routes.
    auto late = rig.add("late", {sourceRow("d")});
    EXPECT_TRUE(rig.pool.run([&]() { return rig.registry->load(late); }));

    struct Case {
        std::string name;
        std::string id;
        Caps needs;
        std::optional<SourceError> error;
    };
    const std::vector<Case> cases = {
        {"nothing needed", "tevra:b", Caps{}, std::nullopt},
        {"all there", "tevra:a", Caps::sendText, std::nullopt},
        {"unknown", "tevra:zz", Caps{}, SourceError::unknownSession("tevra:zz")},
        {"discovered, not published", "late:d", Caps{}, SourceError::unknownSession("late:d")},
        {"missing write, with a refusal", "tevra:b", Caps::sendText, SourceError::readOnly(refusal)},
        {"missing keys, with a refusal", "tevra:a", Caps::sendKeys, SourceError::readOnly(refusal)},
        {"missing read, with a refusal", "tevra:a", Caps::readScreen, SourceError::notSupported()},
        // Only a missing write capability earns the read-only sentence.
        {"write present, read missing", "tevra:a", Caps::sendText | Caps::readScreen, SourceError::notSupported()},
        {"missing write, no refusal", "plain:c", Caps::sendText, SourceError::notSupported()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto route = rig.pool.run([&]() { return rig.registry->route(c.id, c.needs); });
        if (!c.error) {
            ASSERT_TRUE(route);
            EXPECT_EQ(route->source, readOnly);
        } else {
            ASSERT_FALSE(route);
            EXPECT_EQ(route.error(), *c.error);
        }
    }
}

TEST(SessionRegistryRoutes, RemovingASourceClearsItsSessionsAndEveryLoadGeneration) {
    RegistryRig rig;
    auto keep = rig.add("keep", {sourceRow("a", at(1))});
    rig.add("gone", {sourceRow("b", at(1)), sourceRow("c", at(1))});
    rig.refreshAll();
    auto epochBefore = rig.pool.run([&]() { return rig.registry->loadState("keep"); })->epoch;
    auto subscription = rig.connect(rig.currentSeq());

    // An unknown id changes nothing and does not merge.
    rig.pool.run([&]() { return rig.registry->remove("nobody"); });
    EXPECT_TRUE(rig.pool.run([&]() { return rig.registry->inventory("keep"); }));

    rig.pool.run([&]() { return rig.registry->remove("gone"); });
    EXPECT_EQ(rig.pool.run([&]() { return rig.registry->sourceIDs(); }), V{"keep"});
    EXPECT_FALSE(rig.pool.run([&]() { return rig.registry->inventory("keep"); }));
    EXPECT_TRUE(rig.pool.run([&]() { return rig.registry->missingResumeSources(); }).contains("gone"));
    EXPECT_FALSE(rig.pool.run([&]() { return rig.registry->loadState("gone"); }));
    auto state = rig.pool.run([&]() { return rig.registry->loadState("keep"); });
    ASSERT_TRUE(state);
    EXPECT_EQ(state->startedSeq, 0u);
    EXPECT_EQ(state->storedSeq, 0u);
    EXPECT_NE(state->epoch, epochBefore);
    auto rows = rig.pool.run([&]() { return rig.registry->discoveredRowsWithHistory(); });
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(rig.sessionIDs(), V{"keep:a"});
    EXPECT_EQ(describe(rig.closeAndDrain(subscription)), (V{"removed gone:b 1004", "removed gone:c 1005"}));
    EXPECT_EQ(keep->discoveries(), 1);
}

TEST(SessionRegistryRoutes, AddLoadsAtOnceOnlyWhenStarted) {
    SessionRegistry::Options options;
    options.refreshInterval = 1h;
    RegistryRig rig(options);
    auto before = std::make_shared<TestSource>("before", std::vector<SessionSummary>{sourceRow("a")});
    rig.pool.run([&]() { return rig.registry->add(before); });
    EXPECT_EQ(before->discoveries(), 0);
    EXPECT_TRUE(rig.sessionIDs().empty());
    rig.pool.run([&]() { return rig.registry->start(); });
    EXPECT_EQ(rig.sessionIDs(), V{"before:a"});

    auto after = std::make_shared<TestSource>("after", std::vector<SessionSummary>{sourceRow("b")});
    rig.pool.run([&]() { return rig.registry->add(after); });
    EXPECT_EQ(rig.sessionIDs(), (V{"after:b", "before:a"}));

    // A replacement whose first load fails leaves the old rows in place
    // until it loads successfully.
    auto replacement = std::make_shared<TestSource>("after", std::vector<SessionSummary>{sourceRow("c")});
    replacement->script({std::nullopt, nullptr});
    rig.pool.run([&]() { return rig.registry->add(replacement); });
    EXPECT_EQ(rig.sessionIDs(), (V{"after:b", "before:a"}));
    rig.pool.run([&]() { return rig.registry->refresh("after"); });
    EXPECT_EQ(rig.sessionIDs(), (V{"after:c", "before:a"}));
    // The old source's follower is gone with it.
    ASSERT_TRUE(eventually([&] { return after->waitingFollowers() == 0; }));
    after->signal();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(after->discoveries(), 1);
}

// Loading

TEST(SessionRegistryLoading, RowsAreCleanedWhenStored) {
    struct Case {
        std::string name;
        std::function<void(SessionSummary&)> reported;
        std::function<void(const SessionSummary&)> check;
    };
    const std::string at256 = repeat("x", 256);
    const std::string accented256 = repeat("\xC3\xA9", 256);  // 512 bytes, 256 characters
    const std::vector<Case> cases = {
        {"agent session id of 256 characters",
         [&](SessionSummary& r) { r.agentSessionID = at256; },
         [&](const SessionSummary& r) { EXPECT_EQ(r.agentSessionID, at256); }},
        {"agent session id counted in characters",
         [&](SessionSummary& r) { r.agentSessionID = accented256; },
         [&](const SessionSummary& r) { EXPECT_EQ(r.agentSessionID, accented256); }},
        {"agent session id of 257 characters", [&](SessionSummary& r) { r.agentSessionID = at256 + "y"; },
         [](const SessionSummary& r) { EXPECT_FALSE(r.agentSessionID); }},
        {"empty agent session id", [](SessionSummary& r) { r.agentSessionID = ""; },
         [](const SessionSummary& r) { EXPECT_FALSE(r.agentSessionID); }},
        {"empty source", [](SessionSummary& r) { r.source = ""; },
         [](const SessionSummary& r) { EXPECT_EQ(r.source, "tmux"); }},
        {"own source", [](SessionSummary& r) { r.source = "pi"; },
         [](const SessionSummary& r) { EXPECT_EQ(r.source, "pi"); }},
        {"long title", [](SessionSummary& r) { r.title = repeat("t", 250); },
         [](const SessionSummary& r) { EXPECT_EQ(r.title, repeat("t", 199) + "\u2026"); }},
        {"title of 200", [](SessionSummary& r) { r.title = repeat("t", 200); },
         [](const SessionSummary& r) { EXPECT_EQ(r.title, repeat("t", 200)); }},
        {"long preview", [](SessionSummary& r) { r.preview = repeat("p", 201); },
         [](const SessionSummary& r) { EXPECT_EQ(r.preview, repeat("p", 199) + "\u2026"); }},
        {"activity line made one line",
         [](SessionSummary& r) {
             // Only a working row shows its source's line in the inbox.
             r.state = SessionState::working();
             r.inboxRow = InboxRow{std::nullopt, " \tRunning\t\ttests\n\n  now \u2028ok ", {}};
         },
         [](const SessionSummary& r) { EXPECT_EQ(r.inboxRow->activityLine, "Running tests now ok"); }},
        {"long activity line",
         [](SessionSummary& r) {
             r.state = SessionState::working();
             r.inboxRow = InboxRow{std::nullopt, repeat("ab\n", 60), {}};
         },
         [](const SessionSummary& r) {
             EXPECT_EQ(r.inboxRow->activityLine, repeat("ab ", 39) + "ab\u2026");
             EXPECT_EQ(text::graphemeCount(*r.inboxRow->activityLine), 120u);
         }},
        {"revision without a broadcast state",
         [](SessionSummary& r) {
             r.state = SessionState::working();
             r.broadcastRevision = UUID::random();
         },
         [](const SessionSummary& r) { EXPECT_FALSE(r.broadcastRevision); }},
        // Published revisions are the registry's broadcast offers; this
        // source takes no broadcasts, so its own revision is never shown.
        {"revision with a broadcast state",
         [](SessionSummary& r) {
             r.statusSource = StatusSource::hook;
             r.broadcastRevision = UUID{};
         },
         [](const SessionSummary& r) { EXPECT_FALSE(r.broadcastRevision); }},
        {"repository attachments are never taken from the source",
         [](SessionSummary& r) { r.capabilities |= Caps::storeAttachmentInRepository | Caps::readScreen; },
         [](const SessionSummary& r) {
             EXPECT_FALSE(r.capabilities.contains(Caps::storeAttachmentInRepository));
             EXPECT_TRUE(r.capabilities.contains(Caps::readScreen | Caps::sendText));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegistryRig rig;
        auto row = sourceRow("a");
        c.reported(row);
        rig.add("tmux", {row});
        rig.refreshAll();
        auto published = rig.session("tmux:a");
        ASSERT_TRUE(published);
        c.check(*published);
    }
}

TEST(SessionRegistryLoading, AttachmentTargetsOnlyForAbsoluteRepositoryFoldersThatTakeText) {
    struct Case {
        std::string name;
        std::optional<std::string> cwd;
        std::optional<std::string> repoRoot;
        std::string source;
        Caps capabilities;
        bool target;
    };
    const std::vector<Case> cases = {
        {"all hold", "/work/repo", "/work/repo", "", Caps::sendText, true},
        {"relative folder", "work/repo", "/work/repo", "", Caps::sendText, false},
        {"no folder", std::nullopt, "/work/repo", "", Caps::sendText, false},
        {"no repository", "/work/repo", std::nullopt, "", Caps::sendText, false},
        {"pi rows", "/work/repo", "/work/repo", "pi", Caps::sendText, false},
        {"no text input", "/work/repo", "/work/repo", "", Caps::readScreen, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegistryRig rig;
        std::vector<std::string> opened;
        SessionRegistry::MergeSteps steps;
        steps.attachmentTarget = [&opened](const std::string& cwd) -> std::optional<RepositoryAttachmentTarget> {
            opened.push_back(cwd);
            return RepositoryAttachmentTarget{cwd, "identity", std::nullopt};
        };
        rig.registry->setMergeSteps(std::move(steps));
        auto row = sourceRow("a", at(1), SessionState::idle(), c.capabilities);
        row.cwd = c.cwd;
        row.repoRoot = c.repoRoot;
        row.source = c.source;
        row.repositoryAttachmentTarget = RepositoryAttachmentTarget{"/claimed", "x", std::nullopt};
        rig.add("tmux", {row});
        rig.refreshAll();
        auto published = rig.session("tmux:a");
        ASSERT_TRUE(published);
        EXPECT_EQ(published->repositoryAttachmentTarget.has_value(), c.target);
        EXPECT_EQ(opened.size(), c.target ? 1u : 0u);
        if (c.target) {
            EXPECT_EQ(published->repositoryAttachmentTarget->folder, *c.cwd);
        }
    }
}

TEST(SessionRegistryLoading, KeepsAtMostFiveHundredRowsAndThenNoInventory) {
    struct Case {
        int rows;
        bool inventory;
    };
    for (const Case c : {Case{500, true}, Case{501, false}}) {
        SCOPED_TRACE(c.rows);
        RegistryRig rig;
        rig.add("s", numberedRows(c.rows));
        rig.refreshAll();
        EXPECT_EQ(rig.sessions().size(), 500u);
        EXPECT_TRUE(rig.session("s:r499"));
        EXPECT_FALSE(rig.session("s:r500"));
        EXPECT_FALSE(rig.pool.run([&]() { return rig.registry->route("s:r500", {}); }));
        EXPECT_EQ(rig.pool.run([&]() { return rig.registry->inventory("s"); }).has_value(), c.inventory);
    }
}

TEST(SessionRegistryLoading, ALaterDiscoveryDropsVanishedRoutes) {
    RegistryRig rig;
    auto source = rig.add("tmux", {sourceRow("abc"), sourceRow("def")});
    rig.refreshAll();
    source->setRows({sourceRow("def")});
    rig.refreshAll();
    EXPECT_EQ(rig.pool.run([&]() { return rig.registry->route("tmux:abc", {}); }).error(),
              SourceError::unknownSession("tmux:abc"));
    auto rows = rig.pool.run([&]() { return rig.registry->discoveredRowsWithHistory(); });
    EXPECT_FALSE(rows.contains("tmux:abc"));
    EXPECT_TRUE(rows.contains("tmux:def"));
}

// Of two overlapping loads, the one started last wins whatever the order
// they finish in.
TEST(SessionRegistryLoading, AnOlderLoadThatFinishesLastIsDropped) {
    RegistryRig rig;
    auto source = rig.add("s");
    auto gate = std::make_shared<AsyncGate>();
    source->script({std::vector<SessionSummary>{sourceRow("old")}, gate});
    source->script({std::vector<SessionSummary>{sourceRow("new")}, nullptr});

    auto slow = asio::co_spawn(rig.pool.executor(), rig.registry->load(source), asio::use_future);
    ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }));
    EXPECT_TRUE(rig.pool.run([&]() { return rig.registry->load(source); }));
    gate->open();
    EXPECT_FALSE(slow.get());
    rig.recompute();
    EXPECT_EQ(rig.sessionIDs(), V{"s:new"});
    auto state = rig.pool.run([&]() { return rig.registry->loadState("s"); });
    EXPECT_EQ(state->startedSeq, 2u);
    EXPECT_EQ(state->storedSeq, 2u);
}

TEST(SessionRegistryLoading, ALoadOvertakenByARemovalStoresNothing) {
    struct Case {
        std::string name;
        std::string removed;
    };
    for (const Case& c : std::vector<Case>{{"another source removed", "other"}, {"the source itself", "s"}}) {
        SCOPED_TRACE(c.name);
        RegistryRig rig;
        auto source = rig.add("s");
        rig.add("other", {sourceRow("o")});
        auto gate = std::make_shared<AsyncGate>();
        source->script({std::vector<SessionSummary>{sourceRow("late")}, gate});
        auto slow = asio::co_spawn(rig.pool.executor(), rig.registry->load(source), asio::use_future);
        ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }));
        rig.pool.run([&]() { return rig.registry->remove(c.removed); });
        gate->open();
        EXPECT_FALSE(slow.get());
        EXPECT_TRUE(rig.pool.run([&]() { return rig.registry->discoveredRowsWithHistory(); }).empty());
    }
}

TEST(SessionRegistryLoading, AFailureNeverOverwritesANewerLoad) {
    RegistryRig rig;
    auto source = rig.add("s", {sourceRow("a")});
    rig.refreshAll();  // load 1 stored
    auto older = std::make_shared<AsyncGate>();
    auto newer = std::make_shared<AsyncGate>();
    source->script({std::nullopt, older});  // load 2
    source->script({std::nullopt, newer});  // load 3
    auto storedSeq = [&] { return rig.pool.run([&]() { return rig.registry->loadState("s"); })->storedSeq; };
    auto second = asio::co_spawn(rig.pool.executor(), rig.registry->load(source), asio::use_future);
    ASSERT_TRUE(eventually([&] { return older->waiting() == 1; }));
    auto third = asio::co_spawn(rig.pool.executor(), rig.registry->load(source), asio::use_future);
    ASSERT_TRUE(eventually([&] { return newer->waiting() == 1; }));

    older->open();
    EXPECT_FALSE(second.get());
    EXPECT_EQ(storedSeq(), 1u);
    EXPECT_TRUE(rig.pool.run([&]() { return rig.registry->inventory("s"); }));
    newer->open();
    EXPECT_FALSE(third.get());
    EXPECT_EQ(storedSeq(), 3u);

    // The last good rows stay, with their routes, but the coverage is gone.
    rig.recompute();
    EXPECT_EQ(rig.sessionIDs(), V{"s:a"});
    EXPECT_TRUE(rig.pool.run([&]() { return rig.registry->route("s:a", {}); }));
    EXPECT_FALSE(rig.pool.run([&]() { return rig.registry->inventory("s"); }));
}

TEST(SessionRegistryLoading, RefreshAllLoadsTheSourcesItStartedWith) {
    RegistryRig rig;
    auto first = rig.add("first", {sourceRow("a")});
    auto second = rig.add("second", {sourceRow("b")});
    auto gate = std::make_shared<AsyncGate>();
    first->script({std::vector<SessionSummary>{sourceRow("a")}, gate});
    auto pass = asio::co_spawn(rig.pool.executor(), rig.registry->refreshAll(), asio::use_future);
    ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }));
    rig.pool.run([&]() { return rig.registry->remove("second"); });
    auto third = rig.add("third", {sourceRow("c")});
    gate->open();
    pass.get();
    EXPECT_EQ(second->discoveries(), 0);
    EXPECT_EQ(third->discoveries(), 0);
    // The removal renewed the first source's epoch, so its slow result went too.
    EXPECT_TRUE(rig.sessionIDs().empty());
    rig.refreshAll();
    EXPECT_EQ(rig.sessionIDs(), (V{"first:a", "third:c"}));
}

// Signals that arrive while a refresh runs wait in the source's stream, which
// keeps one: a burst costs one more load, not one per signal.
TEST(SessionRegistryLoading, ChangeSignalsDuringARefreshCoalesce) {
    SessionRegistry::Options options;
    options.refreshInterval = 1h;
    RegistryRig rig(options);
    auto source = rig.add("s", {sourceRow("a")});
    rig.pool.run([&]() { return rig.registry->start(); });
    ASSERT_EQ(source->discoveries(), 1);

    auto gate = std::make_shared<AsyncGate>();
    source->script({std::vector<SessionSummary>{sourceRow("a")}, gate});
    ASSERT_TRUE(eventually([&] { return source->waitingFollowers() == 1; }));
    source->signal();
    ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }));
    for (int i = 0; i < 5; ++i) source->signal();
    gate->open();
    ASSERT_TRUE(eventually([&] { return source->discoveries() == 3 && source->waitingFollowers() == 1; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(source->discoveries(), 3);
}

TEST(SessionRegistryLoading, ARegistryGoneEndsItsFollowers) {
    auto source = std::make_shared<TestSource>("s", std::vector<SessionSummary>{sourceRow("a")});
    SessionRegistry::Options options;
    options.refreshInterval = 1h;
    options.startSeq = 1;
    testing::IoPool pool;
    std::weak_ptr<SessionRegistry> gone;
    {
        auto registry = SessionRegistry::make(pool.executor(), options);
        gone = registry;
        pool.run([&]() { return registry->register_(source); });
        pool.run([&]() { return registry->start(); });
        ASSERT_TRUE(eventually([&] { return source->waitingFollowers() == 1; }));
    }
    // Never stopped, yet its follower does not wait on the source forever.
    ASSERT_TRUE(eventually([&] { return gone.expired(); }));
    ASSERT_TRUE(eventually([&] { return source->waitingFollowers() == 0; }));
    source->signal();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(source->discoveries(), 1);
}

}  // namespace
}  // namespace nuvik::host
