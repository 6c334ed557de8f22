// The keeper source against real keepers in a private folder.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "Rezoze/KeeperRig.hpp"
#include "Rezoze/RezozeInput.hpp"
#include "Rezoze/RezozeSource.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
using testing::IoPool;
using testing::KeeperRig;

constexpr auto observeWait = std::chrono::seconds(10);

class RezozeSourceTest : public ::testing::Test {
protected:
    std::shared_ptr<RezozeSource> makeSource(bool keyboard, bool managedSend) {
        RezozeSource::Options options;
        options.path = rig.sessions();
        options.keyboard = keyboard;
        options.managedSend = managedSend;
        return RezozeSource::make(options);
    }

    // Follows the source's changes until the rows satisfy `ready`.
    std::vector<SessionSummary> rowsWhen(const std::shared_ptr<RezozeSource>& source,
                                         const std::function<bool(const std::vector<SessionSummary>&)>& ready) {
        if (!stream) stream = source->changes();
        const auto until = std::chrono::steady_clock::now() + observeWait;
        std::vector<SessionSummary> rows;
        while (std::chrono::steady_clock::now() < until) {
            auto found = pool.run([&]() { return source->discover(); });
            if (found) rows = *found;
            if (ready(rows)) return rows;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "rows never became ready";
        return rows;
    }

    static const SessionSummary* row(const std::vector<SessionSummary>& rows, const std::string& id) {
        for (const auto& r : rows)
            if (r.id == id) return &r;
        return nullptr;
    }

    std::string screenText(const std::shared_ptr<RezozeSource>& source, const std::string& name) {
        auto snapshot = pool.run([&]() { return source->screen(name); });
        return snapshot && *snapshot ? (*snapshot)->vt : std::string();
    }

    bool screenShows(const std::shared_ptr<RezozeSource>& source, const std::string& name, const std::string& text) {
        return testing::eventually([&] { return screenText(source, name).find(text) != std::string::npos; });
    }

    KeeperRig rig;
    IoPool pool;
    std::optional<ChangeStream> stream;
};

TEST_F(RezozeSourceTest, ProbeIsActiveOnlyForAPrivateFolder) {
    RezozeSource::Options options;
    options.path = rig.sessions();
    auto probe = RezozeSource::probe(options);
    EXPECT_EQ(probe.id, "rezoze");
    EXPECT_EQ(probe.name, "Nuvik Tevra");
    EXPECT_TRUE(pool.run([&]() { return probe.isActive(); }));
    ::chmod(rig.sessions().c_str(), 0755);
    EXPECT_FALSE(pool.run([&]() { return probe.isActive(); }));
    ::chmod(rig.sessions().c_str(), 0700);
    auto source = probe.make();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->id(), "rezoze");
    EXPECT_EQ(source->writeRefusal(), "Tevra sessions are read-only on this host.");
}

TEST_F(RezozeSourceTest, ListsKeepersWithTheirStatusRowsAndFollowsChanges) {
    auto source = makeSource(false, false);
    // Before any follower, the first discovery only opens the watches.
    rig.startManaged("web", {"/bin/sh", "-c", "printf '\\033]7501;state=working:title=QnVpbGQ=:app=claude\\a'; exec cat"});
    auto early = pool.run([&]() { return source->discover(); });
    ASSERT_TRUE(early);

    auto rows = rowsWhen(source, [](const auto& r) {
        auto* web = row(r, "web");
        return web && web->state == SessionState::working();
    });
    const SessionSummary* web = row(rows, "web");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->title, "Build");
    EXPECT_EQ(web->agent, "claude");
    EXPECT_EQ(web->source, "rezoze");
    EXPECT_EQ(web->statusSource, StatusSource::programStatus);
    EXPECT_TRUE(web->capabilities.contains(SessionCapabilities::readScreen));
    EXPECT_FALSE(web->capabilities.contains(SessionCapabilities::sendText));
    EXPECT_FALSE(web->terminalInstance);

    // A new keeper appears, an ended one goes.
    rig.startManaged("api");
    rows = rowsWhen(source, [](const auto& r) { return row(r, "api") && row(r, "web"); });
    EXPECT_EQ(row(rows, "api")->state, SessionState::unknown());
    EXPECT_EQ(row(rows, "api")->title, "api");
    rig.stop("web");
    rows = rowsWhen(source, [](const auto& r) { return row(r, "api") && !row(r, "web"); });
    EXPECT_EQ(rows.size(), 1u);

    auto roots = pool.run([&]() { return source->processRoots(); });
    ASSERT_EQ(roots.count("api"), 1u);
    EXPECT_EQ(roots["api"].size(), 1u);
}

TEST_F(RezozeSourceTest, KilledKeepersNeitherCountNorKeepTheInventoryIncomplete) {
    // A killed keeper leaves its socket file; nobody listens on it.
    rig.startManaged("dead");
    rig.stop("dead", SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(rig.sessionDirectory("dead") / "rezoze.v1"));
    rig.startManaged("live");
    RezozeMonitor monitor(RezozeDirectory(rig.sessions()), false, false, false);
    std::vector<SessionSummary> rows;
    ASSERT_TRUE(testing::eventually([&] {
        rows = monitor.pollSessions();
        return rows.size() == 1;
    }));
    EXPECT_EQ(rows[0].id, "live");
    EXPECT_EQ(monitor.expected(), (std::set<std::string>{"live"}));
    EXPECT_TRUE(monitor.inventoryComplete());
}

TEST_F(RezozeSourceTest, ReadsScreensAndFollowsChanges) {
    auto source = makeSource(false, false);
    rig.startManaged("web", {"/bin/sh", "-c", "printf 'ready-marker'; exec cat"});
    rowsWhen(source, [](const auto& r) { return row(r, "web") != nullptr; });
    ASSERT_TRUE(screenShows(source, "web", "ready-marker"));
    auto snapshot = pool.run([&]() { return source->screen("web"); });
    ASSERT_TRUE(snapshot && *snapshot);
    EXPECT_EQ((*snapshot)->sessionId, "web");
    EXPECT_GE((*snapshot)->columns.value_or(0), 1);

    auto missing = pool.run([&]() { return source->screen("nobody"); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(std::get<SourceError>(missing.error()).kind, SourceError::Kind::notSupported);
    // Screen following needs notices, which only a keyboard-notify watch asks for.
    EXPECT_FALSE(pool.run([&]() { return source->followScreen("web"); }));
}

TEST_F(RezozeSourceTest, TypesIntoAKeeperThroughItsKeyboard) {
    auto source = makeSource(true, false);
    rig.startManaged("web");
    auto rows = rowsWhen(source, [](const auto& r) { return row(r, "web") && row(r, "web")->terminalInstance; });
    const SessionSummary* web = row(rows, "web");
    ASSERT_TRUE(web && web->terminalInstance);
    EXPECT_TRUE(web->capabilities.contains(SessionCapabilities::sendKeys));
    const UUID instance = *web->terminalInstance;

    int checks = 0;
    RezozeSource::InputCheck check = [&checks]() -> asio::awaitable<SourceResult<void>> {
        ++checks;
        co_return SourceResult<void>{};
    };
    auto typed = pool.run([&]() { return source->type("hello-keys", true, "web", instance, check); });
    ASSERT_TRUE(typed) << clientError(typed.error()).message;
    EXPECT_EQ(checks, 2);  // before the chunk and before Enter
    EXPECT_TRUE(screenShows(source, "web", "hello-keys"));

    // An older keyboard generation reaches nothing.
    auto stale = pool.run([&]() { return source->type("x", false, "web", UUID::random()); });
    ASSERT_FALSE(stale);
    EXPECT_EQ(std::get<SourceError>(stale.error()).kind, SourceError::Kind::stalePrompt);

    // Another pane holding the keyboard: refused, nothing typed.
    auto held = pool.run([&]() { return source->attach("web", instance); });
    ASSERT_TRUE(held);
    auto busy = pool.run([&]() { return source->type("never-typed", false, "web", instance); });
    ASSERT_FALSE(busy);
    EXPECT_EQ(clientError(busy.error()).message, "Another pane controls terminal input.");
    (*held)->close();

    // A refused check on a later chunk reports partial input.
    int calls = 0;
    RezozeSource::InputCheck secondRefuses = [&calls]() -> asio::awaitable<SourceResult<void>> {
        if (++calls == 2) co_return std::unexpected(SourceFailure(SourceError::stalePrompt()));
        co_return SourceResult<void>{};
    };
    auto partial = pool.run([&]() { return source->type(std::string(8193, 'z'), false, "web", instance, secondRefuses); });
    ASSERT_FALSE(partial);
    EXPECT_EQ(clientError(partial.error()).message, "Input stopped. Check the draft on the Mac before retrying.");
    EXPECT_EQ(clientError(partial.error()).noSessionInput, false);

    // The keyboard watch pushes screen changes to a follower.
    auto follower = pool.run([&]() { return source->followScreen("web"); });
    ASSERT_TRUE(follower);
    auto first = pool.run([&]() { return follower->current(std::chrono::seconds(2)); });
    ASSERT_TRUE(first);
    auto again = pool.run([&]() { return source->type("after-follow", true, "web", instance); });
    ASSERT_TRUE(again);
    bool seen = false;
    for (int i = 0; i < 20 && !seen; ++i) {
        auto next = pool.run([&]() { return follower->next(std::chrono::milliseconds(500)); });
        ASSERT_TRUE(next);
        seen = *next && (*next)->vt.find("after-follow") != std::string::npos;
    }
    EXPECT_TRUE(seen);
    follower->close();
}

TEST_F(RezozeSourceTest, ManagedSendDeliversWholeCommands) {
    auto readOnly = makeSource(false, false);
    auto off = pool.run([&]() { return readOnly->send(std::string("ls"), std::string("web")); });
    ASSERT_FALSE(off);
    EXPECT_EQ(std::get<SourceError>(off.error()).kind, SourceError::Kind::notSupported);

    auto source = makeSource(false, true);
    EXPECT_FALSE(source->writeRefusal());
    rig.startManaged("web");
    auto rows = rowsWhen(source, [](const auto& r) {
        return row(r, "web") && row(r, "web")->capabilities.contains(SessionCapabilities::sendText);
    });
    auto sent = pool.run([&]() { return source->send(std::string("managed-line"), std::string("web")); });
    ASSERT_TRUE(sent) << clientError(sent.error()).message;
    EXPECT_TRUE(screenShows(source, "web", "managed-line"));
    auto large = pool.run([&]() { return source->send(std::string(1024, 'a'), std::string("web")); });
    ASSERT_FALSE(large);
    EXPECT_EQ(clientError(large.error()).message, "Managed shell commands may contain up to 1023 UTF-8 bytes.");
    auto nobody = pool.run([&]() { return source->send(std::string("ls"), std::string("nobody")); });
    ASSERT_FALSE(nobody);
    EXPECT_EQ(clientError(nobody.error()).message, "Tevra did not grant control. Your text was not sent.");
}

TEST_F(RezozeSourceTest, VerifiedRequestsReachOnlyTheWatchedKeeper) {
    rig.startManaged("web");
    RezozeMonitor monitor(RezozeDirectory(rig.sessions()), false, false, false);
    ASSERT_TRUE(testing::eventually([&] { return monitor.pollSessions().size() == 1; }));
    auto target = monitor.controlTarget("web", SessionCapabilities::readScreen);
    ASSERT_TRUE(target);
    RezozeDirectory directory(rig.sessions());
    auto wrong = target->peer;
    wrong[0] ^= 0xFF;
    EXPECT_FALSE(directory.connect(target->endpoint, "web", RezozeDirectory::Request::promptStatus(wrong)));
    auto right = directory.connect(target->endpoint, "web", RezozeDirectory::Request::promptStatus(target->peer));
    ASSERT_TRUE(right);
    IoPool local;
    auto reply = local.run([&]() { return RezozeInput::receipt((*right)->get(), 8); });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->substr(0, 2), "\x01P");
    // Lengths outside the request's range send nothing.
    EXPECT_FALSE(directory.connect(target->endpoint, "web", RezozeDirectory::Request::managedSend(1024, target->peer)));
    EXPECT_FALSE(directory.connect(target->endpoint, "web", RezozeDirectory::Request::managedSend(0, target->peer)));
    EXPECT_FALSE(directory.connect(target->endpoint, "web", RezozeDirectory::Request::rawInput(8193, target->peer)));
}

TEST_F(RezozeSourceTest, ObservesAStartedShellOrSaysItCannot) {
    auto source = makeSource(false, false);
    rig.startManaged("fresh");
    auto seen = pool.run([&]() { return source->observeStartedShell("fresh"); });
    EXPECT_TRUE(seen);
    auto never = pool.run([&]() { return source->observeStartedShell("never"); });
    ASSERT_FALSE(never);
    EXPECT_EQ(clientError(never.error()).message, "The new shell could not be observed. Check the session list.");
    EXPECT_EQ(clientError(never.error()).code, WireErrorCode::adapterFailed);
}

}  // namespace
}  // namespace nuvik::host
