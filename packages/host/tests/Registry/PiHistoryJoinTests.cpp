#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Registry/PiHistoryJoin.hpp"
#include "Registry/RowFixtures.hpp"

namespace nuvik::host {
namespace {
using testing::isoDate;
using testing::row;
using testing::rowsOf;

// Routes are whatever the registry keeps; the join only copies them.
using Routes = std::map<std::string, std::string>;

SessionSummary terminalPi(std::string id, std::optional<std::string> key, std::string agent = "pi",
                          SessionState state = SessionState::idle()) {
    auto r = row(std::move(id), std::move(state), "tmux", std::move(agent), std::move(key));
    r.capabilities = SessionCapabilities{SessionCapabilities::sendText, SessionCapabilities::readScreen};
    return r;
}

SessionSummary history(std::string id, std::optional<std::string> key, StatusSource status,
                       SessionCapabilities capabilities, SessionState state = SessionState::working()) {
    auto r = row(std::move(id), std::move(state), "pi", "pi", std::move(key));
    r.statusSource = status;
    r.capabilities = capabilities;
    r.updatedAt = isoDate("2026-12-17T10:00:00Z");
    return r;
}

struct Joined {
    std::map<std::string, SessionSummary> rows;
    Routes transcriptRoutes;
};

Joined join(std::vector<SessionSummary> terminalRows, std::vector<SessionSummary> piRows,
            Routes routes = {}) {
    Joined out;
    for (const auto& r : terminalRows) out.rows.emplace(r.id, r);
    for (const auto& r : piRows) {
        out.rows.emplace(r.id, r);
        if (!routes.contains(r.id)) routes.emplace(r.id, "route of " + r.id);
    }
    out.transcriptRoutes = {{"stale", "from the last merge"}};
    PiHistoryJoin::join(out.rows, piRows, routes, out.transcriptRoutes);
    return out;
}

std::vector<std::string> ids(const std::map<std::string, SessionSummary>& rows) {
    std::vector<std::string> out;
    for (const auto& [id, r] : rows) out.push_back(id);
    return out;
}

const auto readTranscript = SessionCapabilities::readTranscript;
const auto none = SessionCapabilities{};

TEST(PiHistoryJoin, FoldsTheSingleHookAndTranscriptRowIntoTheTerminalRow) {
    for (const char* agent : {"pi", "Pi", "PI"}) {
        auto out = join({terminalPi("tmux:%1", "s", agent)},
                        {history("pi:s", "s", StatusSource::hook, readTranscript, SessionState::done())});
        ASSERT_EQ(ids(out.rows), (std::vector<std::string>{"tmux:%1"})) << agent;
        const auto& u = out.rows.at("tmux:%1");
        EXPECT_EQ(u.state, SessionState::done());
        EXPECT_EQ(u.statusSource, StatusSource::hook);
        EXPECT_EQ(u.updatedAt, isoDate("2026-12-17T10:00:00Z"));
        EXPECT_EQ(u.capabilities, (SessionCapabilities{SessionCapabilities::sendText, SessionCapabilities::readScreen,
                                                        readTranscript}));
        EXPECT_EQ(out.transcriptRoutes, (Routes{{"tmux:%1", "route of pi:s"}}));
    }
}

TEST(PiHistoryJoin, StatusAndTranscriptStepsEachNeedExactlyOneRow) {
    struct Case {
        const char* name;
        std::vector<SessionSummary> piRows;
        SessionState state;           // the terminal row's state afterwards
        StatusSource status;          // and its status source
        std::vector<std::string> ids; // rows left
        Routes transcriptRoutes;
    };
    const Case cases[] = {
        {"two hook rows: status skipped, transcript joined",
         {history("pi:1", "s", StatusSource::hook, readTranscript), history("pi:2", "s", StatusSource::hook, none)},
         SessionState::idle(), StatusSource::heuristic, {"pi:2", "tmux:%1"}, {{"tmux:%1", "route of pi:1"}}},
        {"separate hook and transcript rows",
         {history("pi:1", "s", StatusSource::hook, none), history("pi:2", "s", StatusSource::stateFile, readTranscript)},
         SessionState::working(), StatusSource::hook, {"tmux:%1"}, {{"tmux:%1", "route of pi:2"}}},
        {"two transcript rows: only status joined",
         {history("pi:1", "s", StatusSource::hook, readTranscript),
          history("pi:2", "s", StatusSource::stateFile, readTranscript)},
         SessionState::working(), StatusSource::hook, {"pi:2", "tmux:%1"}, {}},
        {"no hook row and no transcript", {history("pi:1", "s", StatusSource::stateFile, none)},
         SessionState::idle(), StatusSource::heuristic, {"pi:1", "tmux:%1"}, {}},
        {"another conversation", {history("pi:1", "t", StatusSource::hook, readTranscript)}, SessionState::idle(),
         StatusSource::heuristic, {"pi:1", "tmux:%1"}, {}},
        {"history row without a key", {history("pi:1", std::nullopt, StatusSource::hook, readTranscript)},
         SessionState::idle(), StatusSource::heuristic, {"pi:1", "tmux:%1"}, {}},
    };
    for (const auto& c : cases) {
        auto out = join({terminalPi("tmux:%1", "s")}, c.piRows);
        EXPECT_EQ(ids(out.rows), c.ids) << c.name;
        EXPECT_EQ(out.rows.at("tmux:%1").state, c.state) << c.name;
        EXPECT_EQ(out.rows.at("tmux:%1").statusSource, c.status) << c.name;
        EXPECT_EQ(out.transcriptRoutes, c.transcriptRoutes) << c.name;
    }
}

TEST(PiHistoryJoin, LeavesAmbiguousOrUnkeyedTerminalRowsAlone) {
    auto pi = history("pi:s", "s", StatusSource::hook, readTranscript);
    auto twice = join({terminalPi("tmux:%1", "s"), terminalPi("zmx:w/1", "s")}, {pi});
    EXPECT_EQ(ids(twice.rows), (std::vector<std::string>{"pi:s", "tmux:%1", "zmx:w/1"}));
    EXPECT_EQ(twice.rows.at("tmux:%1").statusSource, StatusSource::heuristic);
    EXPECT_TRUE(twice.transcriptRoutes.empty());

    auto unkeyedHistory = history("pi:x", std::nullopt, StatusSource::hook, readTranscript);
    auto unkeyed = join({terminalPi("tmux:%1", std::nullopt)}, {unkeyedHistory});
    EXPECT_EQ(ids(unkeyed.rows), (std::vector<std::string>{"pi:x", "tmux:%1"}));
    EXPECT_TRUE(unkeyed.transcriptRoutes.empty());

    // Only "pi" counts, not agents whose name starts so.
    auto other = join({terminalPi("tmux:%1", "s", "pip")}, {pi});
    EXPECT_EQ(ids(other.rows), (std::vector<std::string>{"pi:s", "tmux:%1"}));
}

TEST(PiHistoryJoin, DistrustsATerminalPiRowThatNeedsTheUserWithoutAHeldPrompt) {
    auto screenOnly = terminalPi("tmux:%1", "lonely", "pi", SessionState::needsYou(NeedsYouReason::input));
    auto held = terminalPi("tmux:%2", "held", "pi", SessionState::needsYou(NeedsYouReason::permission));
    held.pendingPermission = PermissionRequest{};
    auto notPi = row("tmux:%3", SessionState::needsYou(NeedsYouReason::question), "tmux", "claude", "c");
    auto piOwn = history("pi:own", "own", StatusSource::hook, none, SessionState::needsYou(NeedsYouReason::input));
    auto out = join({screenOnly, held, notPi}, {piOwn});
    EXPECT_EQ(out.rows.at("tmux:%1").state, SessionState::unknown());
    EXPECT_EQ(out.rows.at("tmux:%2").state, SessionState::needsYou(NeedsYouReason::permission));
    EXPECT_EQ(out.rows.at("tmux:%3").state, SessionState::needsYou(NeedsYouReason::question));
    // A row of the Pi source itself is never a terminal Pi row.
    EXPECT_EQ(out.rows.at("pi:own").state, SessionState::needsYou(NeedsYouReason::input));
}

TEST(PiHistoryJoin, TranscriptRowsAreHiddenOnlyWhenRoutedAndRoutedOnlyWhenNeeded) {
    auto reads = terminalPi("tmux:%1", "s");
    reads.capabilities.insert(readTranscript);
    auto own = join({reads}, {history("pi:s", "s", StatusSource::stateFile, readTranscript)});
    EXPECT_EQ(ids(own.rows), (std::vector<std::string>{"tmux:%1"}));
    EXPECT_TRUE(own.transcriptRoutes.empty());

    // Without a route the Pi row stays a session of its own.
    std::map<std::string, SessionSummary> rows;
    auto t = terminalPi("tmux:%1", "s");
    auto p = history("pi:s", "s", StatusSource::stateFile, readTranscript);
    rows.emplace(t.id, t);
    rows.emplace(p.id, p);
    std::vector<SessionSummary> piRows{p};
    auto pairs = PiHistoryJoin::join(rows, piRows, [](const std::string&) { return false; });
    EXPECT_TRUE(pairs.empty());
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"pi:s", "tmux:%1"}));
    EXPECT_FALSE(rows.at("tmux:%1").capabilities.contains(readTranscript));
}

TEST(PiHistoryJoin, WithoutPiRowsOnlyTheGuardRuns) {
    auto out = join({terminalPi("tmux:%1", "s"), row("tmux:%2")}, {});
    EXPECT_EQ(ids(out.rows), (std::vector<std::string>{"tmux:%1", "tmux:%2"}));
    EXPECT_TRUE(out.transcriptRoutes.empty());
}

}  // namespace
}  // namespace nuvik::host

namespace nuvik::host {
namespace {

struct NamedSource {
    std::string name;
    const std::string& id() const { return name; }
};
struct SourceRoute {
    std::shared_ptr<NamedSource> source;
    std::string rawID;
    bool operator==(const SourceRoute&) const = default;
};

TEST(PiHistoryJoin, FindsThePiHistoryRowsByTheirRoutes) {
    auto pi = std::make_shared<NamedSource>(NamedSource{"pi"});
    auto tmux = std::make_shared<NamedSource>(NamedSource{"tmux"});
    auto rows = testing::rowsOf({terminalPi("tmux:%1", "s"),
                                 history("pi:s", "s", StatusSource::hook, readTranscript, SessionState::done())});
    // A row that only calls itself "pi" is no Pi history row.
    auto impostor = history("tmux:%2", "s", StatusSource::hook, readTranscript);
    rows.emplace(impostor.id, impostor);
    std::map<std::string, SourceRoute> routes = {
        {"tmux:%1", {tmux, "%1"}}, {"tmux:%2", {tmux, "%2"}}, {"pi:s", {pi, "s"}}};
    std::map<std::string, SourceRoute> transcriptRoutes;

    PiHistoryJoin::join(rows, routes, transcriptRoutes);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"tmux:%1", "tmux:%2"}));
    EXPECT_EQ(rows.at("tmux:%1").state, SessionState::done());
    EXPECT_EQ(transcriptRoutes, (std::map<std::string, SourceRoute>{{"tmux:%1", {pi, "s"}}}));
}

}  // namespace
}  // namespace nuvik::host
