// How one event stream turns the registry's frames into events.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LocalCommand/CLIEventTranslator.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {

using LocalCommand::CLIEvent;
using LocalCommand::CLIEventKind;
using LocalCommand::CLIEventTranslator;

Date instant(int seconds) { return *DateCoding::parse("2026-12-17T08:00:00Z") + std::chrono::seconds(seconds); }

SessionSummary session(std::string id, SessionState state, std::string title = "t") {
    SessionSummary s;
    s.id = std::move(id);
    s.title = std::move(title);
    s.agent = "codex";
    s.source = "zmx";
    s.state = std::move(state);
    return s;
}

ServerFrame snapshot(std::uint64_t seq, std::vector<SessionSummary> sessions) {
    return serverframe::snapshot{seq, std::move(sessions)};
}
ServerFrame updated(std::uint64_t seq, SessionSummary s) { return serverframe::sessionUpdated{seq, std::move(s)}; }
ServerFrame removed(std::uint64_t seq, std::string id) { return serverframe::sessionRemoved{seq, std::move(id)}; }

// "kind id previous>state" for compact checks.
std::string describe(const CLIEvent& e) {
    return std::string(rawValue(e.type)) + " " + e.sessionId + " " + e.previousState.value_or("-") + ">" +
           e.state.value_or("-");
}

struct Stream {
    testing::IoPool pool;
    int clockSeconds = 0;
    int attachAsked = 0;
    CLIEventTranslator translator{
        [this](std::string id) -> boost::asio::awaitable<std::optional<std::vector<std::string>>> {
            ++attachAsked;
            if (id.starts_with("tmux:")) co_return std::vector<std::string>{"tmux", "attach", "-t", id};
            co_return std::nullopt;
        },
        [this] { return instant(clockSeconds); }};

    std::vector<CLIEvent> events(ServerFrame frame, bool emitSnapshot = true) {
        return pool.run([this, frame = std::move(frame), emitSnapshot]() mutable {
            return translator.events(std::move(frame), emitSnapshot);
        });
    }
    std::vector<std::string> described(ServerFrame frame, bool emitSnapshot = true) {
        std::vector<std::string> out;
        for (const auto& e : events(std::move(frame), emitSnapshot)) out.push_back(describe(e));
        return out;
    }
};

using Lines = std::vector<std::string>;

TEST(CLIEventTranslator, TellsAddedUpdatedAndChangedSessionsApartByTheStateLastSeen) {
    Stream stream;
    stream.clockSeconds = 5;
    auto first = stream.events(
        snapshot(10, {session("zmx:b", SessionState::working()), session("tmux:a", SessionState::idle(), "\x1b[1mA\x07")}));
    ASSERT_EQ(first.size(), 2u);
    // Sorted by id, stamped with the one reading of the clock, with rows.
    EXPECT_EQ(describe(first[0]), "session_added tmux:a ->idle");
    EXPECT_EQ(describe(first[1]), "session_added zmx:b ->working");
    for (const auto& e : first) {
        EXPECT_EQ(e.seq, 10u);
        EXPECT_EQ(e.timestamp, instant(5));
        ASSERT_TRUE(e.session);
        EXPECT_EQ(e.session->id, e.sessionId);
        EXPECT_EQ(e.session->state, e.state);
    }
    EXPECT_EQ(first[0].session->title, "A");
    EXPECT_EQ(first[0].session->attach, (std::vector<std::string>{"tmux", "attach", "-t", "tmux:a"}));
    EXPECT_FALSE(first[1].session->attach);

    stream.clockSeconds = 9;
    EXPECT_EQ(stream.described(updated(11, session("tmux:a", SessionState::idle(), "renamed"))),
              Lines{"session_updated tmux:a idle>idle"});
    EXPECT_EQ(stream.described(updated(12, session("tmux:a", SessionState::needsYou(NeedsYouReason::question)))),
              Lines{"state_changed tmux:a idle>needs-you:question"});
    EXPECT_EQ(stream.described(updated(13, session("zmx:new", SessionState::done()))),
              Lines{"session_added zmx:new ->done"});
    auto gone = stream.events(removed(14, "tmux:a"));
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(describe(gone[0]), "session_removed tmux:a needs-you:question>-");
    EXPECT_EQ(gone[0].seq, 14u);
    EXPECT_EQ(gone[0].timestamp, instant(9));
    EXPECT_FALSE(gone[0].session);
    // Removed means forgotten: back again, it is new.
    EXPECT_EQ(stream.described(updated(15, session("tmux:a", SessionState::idle()))),
              Lines{"session_added tmux:a ->idle"});
}

TEST(CLIEventTranslator, AnUnreportedSnapshotStillSetsTheStatesAndUnknownRemovalsHaveNoPreviousState) {
    Stream stream;
    EXPECT_TRUE(stream.events(snapshot(1, {session("zmx:a", SessionState::working())}), false).empty());
    // No rows were made for events nobody sees.
    EXPECT_EQ(stream.attachAsked, 0);
    EXPECT_EQ(stream.described(updated(2, session("zmx:a", SessionState::working()))),
              Lines{"session_updated zmx:a working>working"});
    EXPECT_EQ(stream.described(removed(3, "zmx:never-seen")), Lines{"session_removed zmx:never-seen ->-"});

    // A later snapshot replaces the states of its sessions and leaves the others.
    EXPECT_EQ(stream.described(updated(4, session("zmx:b", SessionState::idle()))), Lines{"session_added zmx:b ->idle"});
    EXPECT_TRUE(stream.events(snapshot(5, {session("zmx:a", SessionState::failed())}), false).empty());
    EXPECT_EQ(stream.described(updated(6, session("zmx:a", SessionState::failed()))),
              Lines{"session_updated zmx:a failed>failed"});
    EXPECT_EQ(stream.described(updated(7, session("zmx:b", SessionState::idle()))),
              Lines{"session_updated zmx:b idle>idle"});
    // Frames that are not about the session list make no events.
    EXPECT_TRUE(stream.events(ServerFrame(serverframe::sizeEpoch{UUID::random()})).empty());
}

}  // namespace
}  // namespace nuvik::host
