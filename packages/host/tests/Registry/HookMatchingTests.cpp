#include <gtest/gtest.h>

#include "Registry/HookMatching.hpp"

namespace nuvik::host {
namespace {

using namespace std::chrono_literals;
namespace hm = HookMatching;

const Date t0 = Date{std::chrono::seconds(1'800'000'000)};
const std::string keyA = "0A0A0A0A-0000-4000-8000-000000000001";
const std::string keyB = "0B0B0B0B-0000-4000-8000-000000000002";

SessionSummary row(std::string id, std::string agent, std::string source, std::optional<std::string> agentSessionID,
                   std::optional<std::string> cwd = std::nullopt) {
    return SessionSummary::make(id, "Row " + id, std::move(agent), std::move(agentSessionID), std::move(source),
                                std::move(cwd), SessionState::idle(), StatusSource::heuristic, t0, std::nullopt,
                                std::nullopt, std::nullopt, SessionCapabilities{SessionCapabilities::sendText},
                                std::nullopt, std::nullopt);
}

SessionRows rowsOf(std::vector<SessionSummary> list) {
    SessionRows rows;
    for (auto& r : list) rows.emplace(r.id, std::move(r));
    return rows;
}

HookSignal signal(std::string key, AgentKind agent, SessionState state, Date at,
                  std::optional<std::string> cwd = std::nullopt, std::optional<std::string> zmx = std::nullopt) {
    return HookSignal::make(std::move(key), agent, std::move(zmx), std::move(cwd), std::move(state), at, false,
                            HookActivity::keep());
}

PermissionRequest prompt(std::string id, PermissionRequest::Kind kind = PermissionRequest::Kind::toolUse,
                         std::string tool = "Bash", Date at = t0) {
    return PermissionRequest::make(std::move(id), kind, std::move(tool), "Run make", "make all", {}, at, true);
}

HeldPermission heldFor(std::string key, AgentKind agent = AgentKind::claude,
                       PermissionRequest::Kind kind = PermissionRequest::Kind::toolUse,
                       std::optional<std::string> cwd = std::nullopt) {
    return HeldPermission{agent, prompt("hook-" + key, kind, "Bash", t0 + 5s), key, std::nullopt, std::move(cwd)};
}

// The registry state the matching reads, owned by the test.
struct World {
    std::map<std::string, HookSignal> signals;
    std::map<std::string, std::string> activities;
    std::map<std::string, SessionRegistry::Route> routes;
    std::vector<std::string> sourceIDs{"tmux", "zmx"};
    SessionRows merged;
    Date now = t0 + 60s;
    SessionRegistry::HookMatchState state() const { return {signals, activities, routes, sourceIDs, merged, now}; }
    void add(HookSignal s) { signals.insert_or_assign(s.agentSessionID, std::move(s)); }
    void route(std::string id, std::string rawID, std::optional<std::string> thread = std::nullopt) {
        routes[id] = SessionRegistry::Route{nullptr, std::move(rawID), std::move(thread), nullptr};
    }
};

TEST(HookMatching, ASignalAppliesWhenNotOlderOnMadeUpRowsOrForAPermission) {
    struct Case {
        Date at;
        std::string source;
        SessionState state;
        bool applies;
    };
    const std::vector<Case> cases = {
        {t0, "tmux", SessionState::working(), true},
        {t0 + 1s, "tmux", SessionState::idle(), true},
        {t0 - 1s, "tmux", SessionState::working(), false},
        {t0 - 1s, "tmux", SessionState::needsYou(NeedsYouReason::question), false},
        {t0 - 1s, "tmux", SessionState::needsYou(NeedsYouReason::permission), true},
        {t0 - 1s, "hook", SessionState::idle(), true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        EXPECT_EQ(hm::applies(signal(keyA, AgentKind::claude, c.state, c.at), row("r", "claude", c.source, keyA)),
                  c.applies);
    }
}

TEST(HookMatching, MatchFollowsItsRulesInOrder) {
    struct Case {
        std::string name;
        std::vector<SessionSummary> rows;
        AgentKind agent;
        std::string key;
        std::optional<std::string> zmx;
        std::optional<std::string> cwd;
        bool held;
        std::optional<std::string> expected;
    };
    auto scoped = row("scoped", "codex", "codex-app", std::nullopt);
    scoped.codexConversationScope = UUID::random();
    const std::vector<Case> cases = {
        {"own session id wins over a shared folder",
         {row("a", "claude", "tmux", std::nullopt, "/w"), row("b", "claude", "tmux", keyA, "/w")},
         AgentKind::claude, keyA, {}, "/w", false, "b"},
        {"held: two rows with the key are no match",
         {row("a", "claude", "tmux", keyA), row("b", "claude", "zmx", keyA)}, AgentKind::claude, keyA, {}, {}, true,
         {}},
        {"held: a folder alone is no match", {row("a", "claude", "tmux", std::nullopt, "/w")}, AgentKind::claude, keyA,
         {}, "/w", true, {}},
        {"held: exact row of the agent", {row("a", "codex", "tmux", keyA), row("b", "claude", "tmux", keyA)},
         AgentKind::codex, keyA, {}, {}, true, "a"},
        {"two exact rows fall to the folder", {row("a", "claude", "tmux", keyA, "/x"), row("b", "claude", "zmx", keyA, "/w")},
         AgentKind::claude, keyA, {}, "/w", false, "b"},
        {"codex thread of the only scoped row", {scoped, row("c", "codex", "tmux", keyB)}, AgentKind::codex, keyA, {},
         {}, false, "scoped"},
        {"public id equals the key", {row("a", "claude", "tmux", std::nullopt), row(keyA, "claude", "tmux", std::nullopt)},
         AgentKind::claude, keyA, {}, {}, false, keyA},
        {"raw id equals the key", {row("a", "claude", "tmux", std::nullopt), row("tmux:%3", "claude", "tmux", std::nullopt)},
         AgentKind::claude, keyA, {}, {}, false, "tmux:%3"},
        {"zmx session: the first row in order", {row("zmx:work", "codex", "zmx", std::nullopt), row("zmx:work~2", "codex", "zmx", std::nullopt)},
         AgentKind::codex, keyA, "work", {}, false, "zmx:work"},
        {"zmx session: codex needs a zmx source", {row("zmx:work", "codex", "tmux", std::nullopt), row("zmx:work~2", "codex", "zmx", std::nullopt)},
         AgentKind::codex, keyA, "work", {}, false, "zmx:work~2"},
        {"zmx session: other names do not count", {row("zmx:workshop", "claude", "zmx", std::nullopt)}, AgentKind::claude,
         keyA, "work", {}, false, {}},
        {"folder with a trailing slash", {row("a", "claude", "tmux", std::nullopt, "/w/app")}, AgentKind::claude, keyA,
         {}, "/w/app/", false, "a"},
        {"the root folder stays itself", {row("a", "claude", "tmux", std::nullopt, "/")}, AgentKind::claude, keyA, {}, "/",
         false, "a"},
        {"claude folder rule reads the agent in lower case", {row("a", "Claude Code", "tmux", std::nullopt, "/w")},
         AgentKind::claude, keyA, {}, "/w", false, "a"},
        {"two rows in the folder are no match",
         {row("a", "claude", "tmux", std::nullopt, "/w"), row("b", "claude", "zmx", std::nullopt, "/w")},
         AgentKind::claude, keyA, {}, "/w", false, {}},
        {"a row of another session is not in the folder", {row("a", "claude", "tmux", keyB, "/w")}, AgentKind::claude,
         keyA, {}, "/w", false, {}},
        {"no folder, no match", {row("a", "claude", "tmux", std::nullopt, "/w")}, AgentKind::claude, keyA, {}, {}, false,
         {}},
        {"pi, opencode, roro and hook rows are never candidates",
         {row("p", "PI", "tmux", keyA, "/w"), row("o", "claude", "opencode", keyA, "/w"),
          row("r", "claude", "roro", keyA, "/w"), row("h", "claude", "hook", keyA, "/w")},
         AgentKind::claude, keyA, {}, "/w", false, {}},
        {"keeper rows need the session id", {row("k", "claude", "rezoze", std::nullopt, "/w")}, AgentKind::claude, keyA,
         {}, "/w", false, {}},
        {"codex rows of another thread are left out", {row("c", "codex", "tmux", keyB, "/w")}, AgentKind::codex, keyA,
         {}, "/w", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.route("tmux:%3", "%3");
        world.routes["tmux:%3"].rawID = keyA;
        world.route("scoped", "raw-scoped", keyA);
        EXPECT_EQ(hm::match(c.agent, c.key, c.zmx, c.cwd, c.held, rowsOf(c.rows), world.routes), c.expected);
    }
}

TEST(HookMatching, KeysAreVisitedInAscendingOrderAndOnlyUUIDKeysNameARow) {
    World world;
    world.add(signal(keyB, AgentKind::claude, SessionState::working(), t0 + 10s, "/w"));
    world.add(signal(keyA, AgentKind::claude, SessionState::working(), t0 + 10s, "/w"));
    world.add(signal("not-a-uuid", AgentKind::claude, SessionState::working(), t0 + 10s, "/v"));
    auto rows = rowsOf({row("tmux:1", "claude", "tmux", std::nullopt, "/w"),
                        row("tmux:2", "claude", "tmux", std::nullopt, "/v")});
    world.activities[keyA] = "Editing main.cpp";

    const auto merge = hm::mergeHooks(rows, {}, {}, world.state());
    // The first key takes the folder's row and names it; the second no longer fits.
    EXPECT_EQ(rows.at("tmux:1").agentSessionID, std::optional<std::string>(keyA));
    EXPECT_EQ(rows.at("tmux:1").state, SessionState::working());
    EXPECT_EQ(rows.at("tmux:1").statusSource, StatusSource::hook);
    EXPECT_EQ(rows.at("tmux:1").updatedAt, t0 + 10s);
    ASSERT_TRUE(rows.contains("hook:" + keyB));
    EXPECT_EQ(rows.at("tmux:2").agentSessionID, std::nullopt);
    EXPECT_EQ(merge.matchedKeys, (std::map<std::string, std::string>{
                                     {"tmux:1", keyA}, {"tmux:2", "not-a-uuid"}, {"hook:" + keyB, keyB}}));
    EXPECT_EQ(merge.hookLines, (std::map<std::string, std::string>{{"tmux:1", "Editing main.cpp"}}));
}

TEST(HookMatching, SignalsChangeRowsOnlyWhenTheyApply) {
    auto screenPrompt = prompt("screen-1", PermissionRequest::Kind::question, "Screen");
    struct Case {
        std::string name;
        SessionState state;
        Date at;
        SessionState expectedState;
        bool keepsPrompt;
    };
    const std::vector<Case> cases = {
        {"older working signal", SessionState::working(), t0 - 5s, SessionState::needsYou(NeedsYouReason::question), true},
        {"older permission signal", SessionState::needsYou(NeedsYouReason::permission), t0 - 5s,
         SessionState::needsYou(NeedsYouReason::permission), true},
        {"newer idle signal drops a screen prompt", SessionState::idle(), t0 + 5s, SessionState::idle(), false},
        {"newer input signal keeps it", SessionState::needsYou(NeedsYouReason::input), t0 + 5s,
         SessionState::needsYou(NeedsYouReason::input), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.add(signal(keyA, AgentKind::claude, c.state, c.at));
        auto r = row("tmux:1", "claude", "tmux", keyA);
        r.state = SessionState::needsYou(NeedsYouReason::question);
        r.pendingPermission = screenPrompt;
        r.capabilities.insert(SessionCapabilities::answerPermission);
        auto rows = rowsOf({r});
        hm::mergeHooks(rows, {}, {}, world.state());
        const auto& got = rows.at("tmux:1");
        EXPECT_EQ(got.state, c.expectedState);
        EXPECT_EQ(got.pendingPermission.has_value(), c.keepsPrompt);
        EXPECT_EQ(got.capabilities.contains(SessionCapabilities::answerPermission), c.keepsPrompt);
        EXPECT_EQ(got.updatedAt, std::max(t0, c.at));
    }
}

TEST(HookMatching, AHeldPermissionWinsAndASignalOfAnotherAgentIsIgnored) {
    World world;
    // A Claude signal under the same key, newer than the request.
    world.add(signal(keyA, AgentKind::claude, SessionState::idle(), t0 + 30s));
    auto rows = rowsOf({row("tmux:1", "codex", "tmux", keyA), row("tmux:2", "claude", "tmux", keyA)});
    const auto held = heldFor(keyA, AgentKind::codex);
    const auto merge = hm::mergeHooks(rows, {held}, {}, world.state());
    const auto& codex = rows.at("tmux:1");
    EXPECT_EQ(codex.state, SessionState::needsYou(NeedsYouReason::permission));
    EXPECT_EQ(codex.statusSource, StatusSource::hook);
    EXPECT_EQ(codex.pendingPermission, held.request);
    EXPECT_TRUE(codex.capabilities.contains(SessionCapabilities::answerPermission));
    EXPECT_EQ(codex.updatedAt, t0 + 5s);  // the signal's later time was not applied
    EXPECT_EQ(rows.at("tmux:2"), row("tmux:2", "claude", "tmux", keyA));
    EXPECT_EQ(merge.matchedKeys, (std::map<std::string, std::string>{{"tmux:1", keyA}}));

    // A held question makes the row wait for an answer.
    auto again = rowsOf({row("tmux:1", "codex", "tmux", keyA)});
    hm::mergeHooks(again, {heldFor(keyA, AgentKind::codex, PermissionRequest::Kind::question)}, {}, World{}.state());
    EXPECT_EQ(again.at("tmux:1").state, SessionState::needsYou(NeedsYouReason::question));
}

TEST(HookMatching, MadeUpRowsShowHeldPromptsButNeverOfferAnAnswer) {
    for (const bool roro : {false, true}) {
        SCOPED_TRACE(roro);
        World world;
        if (roro) world.sourceIDs.push_back("roro");
        const auto twins = rowsOf({row("tmux:1", "claude", "tmux", keyA), row("zmx:w", "claude", "zmx", keyA)});
        auto rows = twins;
        const auto held = heldFor(keyA, AgentKind::claude, PermissionRequest::Kind::toolUse, "/Users/me/project/");
        const auto merge = hm::mergeHooks(rows, {held}, {}, world.state());
        EXPECT_EQ(rows.at("tmux:1"), twins.at("tmux:1"));
        EXPECT_EQ(rows.at("zmx:w"), twins.at("zmx:w"));
        const auto expected = SessionSummary::make(
            "hook:" + keyA, "project", "claude", std::nullopt, "hook", "/Users/me/project/",
            SessionState::needsYou(NeedsYouReason::permission), StatusSource::hook, t0 + 5s, std::nullopt,
            std::nullopt, roro ? "Answer in Roro." : "Answer in the terminal.", SessionCapabilities{}, std::nullopt,
            std::nullopt);
        EXPECT_EQ(rows.at("hook:" + keyA), expected);
        EXPECT_TRUE(merge.matchedKeys.empty());
        EXPECT_TRUE(merge.hookLines.empty());
    }
}

TEST(HookMatching, MadeUpRowsFollowTheSignal) {
    struct Case {
        std::string name;
        AgentKind agent;
        SessionState state;
        std::optional<std::string> cwd;
        std::optional<std::string> title;  // none: no row is made
        std::optional<std::string> preview;
    };
    const std::vector<Case> cases = {
        {"a done agent makes no row", AgentKind::claude, SessionState::done(), "/w/app", {}, {}},
        {"working in a folder", AgentKind::claude, SessionState::working(), "/w/app", "app", {}},
        {"the root folder has no name", AgentKind::claude, SessionState::idle(), "/", "Claude session", {}},
        {"codex without a folder", AgentKind::codex, SessionState::needsYou(NeedsYouReason::question), {},
         "Codex session", "Answer in the terminal."},
        {"waiting for input has no preview", AgentKind::claude, SessionState::needsYou(NeedsYouReason::input), "w//",
         "w", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.add(signal(keyA, c.agent, c.state, t0 + 7s, c.cwd));
        SessionRows rows;
        const auto merge = hm::mergeHooks(rows, {}, {}, world.state());
        if (!c.title) {
            EXPECT_TRUE(rows.empty());
            EXPECT_TRUE(merge.matchedKeys.empty());
            continue;
        }
        ASSERT_EQ(rows.size(), 1u);
        const auto& made = rows.at("hook:" + keyA);
        EXPECT_EQ(made.title, *c.title);
        EXPECT_EQ(made.agent, std::string(rawValue(c.agent)));
        EXPECT_EQ(made.state, c.state);
        EXPECT_EQ(made.preview, c.preview);
        EXPECT_EQ(made.updatedAt, t0 + 7s);
        EXPECT_EQ(made.source, "hook");
        // Matched like any row, so a UUID key names it.
        EXPECT_EQ(made.agentSessionID, std::optional<std::string>(keyA));
    }
}

TEST(HookMatching, PromptsAnsweredInRoroAndUnidentifiedWaitsAreLeftAlone) {
    World world;
    auto rows = rowsOf({row("roro:1", "claude", "roro", keyA), row("tmux:1", "claude", "tmux", keyA)});
    const auto before = rows;
    hm::mergeHooks(rows, {heldFor(keyA)}, {}, world.state());
    EXPECT_EQ(rows, before);

    world.add(signal(keyB, AgentKind::claude, SessionState::working(), t0 + 9s));
    auto waiting = rowsOf({row("tmux:2", "claude", "tmux", keyB)});
    const auto untouched = waiting;
    const auto merge = hm::mergeHooks(waiting, {}, {keyB}, world.state());
    EXPECT_EQ(waiting, untouched);
    EXPECT_TRUE(merge.matchedKeys.empty());
}

TEST(HookMatching, PermissionWaitsComeFromPermissionSignalsAndHeldToolRequests) {
    struct Case {
        std::string name;
        SessionSummary row;
        std::optional<HookSignal> signal;
        std::vector<HeldPermission> held;
        bool waits;
    };
    auto noID = row("tmux:9", "claude", "tmux", std::nullopt);
    auto scoped = row("tmux:1", "claude", "tmux", keyA);
    scoped.codexConversationScope = UUID::random();
    const auto asking = signal(keyA, AgentKind::claude, SessionState::needsYou(NeedsYouReason::permission), t0);
    const std::vector<Case> cases = {
        {"permission signal", row("tmux:1", "claude", "tmux", keyA), asking, {}, true},
        {"signal of another agent", row("tmux:1", "codex", "tmux", keyA), asking, {}, false},
        {"key lent by the previous waits", noID, signal(keyB, AgentKind::claude,
                                                        SessionState::needsYou(NeedsYouReason::permission), t0),
         {}, true},
        {"question signal", row("tmux:1", "claude", "tmux", keyA),
         signal(keyA, AgentKind::claude, SessionState::needsYou(NeedsYouReason::question), t0), {}, false},
        {"held tool request", row("tmux:1", "claude", "tmux", keyA), {}, {heldFor(keyA)}, true},
        {"held question", row("tmux:1", "claude", "tmux", keyA), {},
         {heldFor(keyA, AgentKind::claude, PermissionRequest::Kind::question)}, false},
        {"opencode rows never wait here", row("tmux:1", "claude", "opencode", keyA), asking, {heldFor(keyA)}, false},
        {"scoped rows never wait here", scoped, asking, {}, false},
        {"a row without any key", row("tmux:8", "claude", "tmux", std::nullopt), asking, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        if (c.signal) world.add(*c.signal);
        const std::map<std::string, std::string> previous{{"tmux:9", keyB}};
        const auto waits = hm::permissionWaits(rowsOf({c.row}), previous, c.held, world.state());
        EXPECT_EQ(waits.contains(c.row.id), c.waits);
    }
}

TEST(HookMatching, APermissionSignalStopsMakingAWaitAfterADay) {
    for (const auto& [age, waits] : std::vector<std::pair<std::chrono::seconds, bool>>{
             {6h, true}, {std::chrono::hours(24) - 1s, true}, {24h, false}}) {
        SCOPED_TRACE(age.count());
        World world;
        world.add(signal(keyA, AgentKind::claude, SessionState::needsYou(NeedsYouReason::permission), t0));
        world.now = t0 + age;
        EXPECT_EQ(hm::permissionWaits(rowsOf({row("tmux:1", "claude", "tmux", keyA)}), {}, {}, world.state()).size(),
                  waits ? 1u : 0u);
    }
    // A held request still makes a wait: the broker ends it in minutes.
    World world;
    world.now = t0 + 48h;
    EXPECT_EQ(hm::permissionWaits(rowsOf({row("tmux:1", "claude", "tmux", keyA)}), {}, {heldFor(keyA)}, world.state())
                  .size(),
              1u);
}

TEST(HookMatching, ScreenPromptsAfterAHookHeldPromptAreNotTrusted) {
    World world;
    std::map<std::string, std::string> unverified;
    auto screen = prompt("screen-1", PermissionRequest::Kind::question, "Screen");
    screen.pages = ApprovalEvidence{10, std::string(64, 'a')};
    auto showing = row("tmux:1", "claude", "tmux", keyA);
    showing.pendingPermission = screen;
    auto published = showing;
    published.pendingPermission = prompt("hook-1234");
    world.merged = rowsOf({published});

    auto rows = rowsOf({showing, row("tmux:2", "claude", "tmux", keyB)});
    hm::checkScreenEvidence(rows, {}, unverified, world.state());
    EXPECT_EQ(rows.at("tmux:1").pendingPermission->evidenceComplete, std::optional<bool>(false));
    EXPECT_EQ(rows.at("tmux:1").pendingPermission->pages, std::nullopt);
    EXPECT_EQ(unverified, (std::map<std::string, std::string>{{"tmux:1", "screen-1"}}));

    // Published as distrusted; the same prompt stays so on the next merge.
    world.merged = rows;
    rows = rowsOf({showing});
    hm::checkScreenEvidence(rows, {}, unverified, world.state());
    EXPECT_EQ(rows.at("tmux:1").pendingPermission->evidenceComplete, std::optional<bool>(false));

    // Another screen prompt on that row is trusted again.
    world.merged = rows;
    auto next = showing;
    next.pendingPermission->id = "screen-2";
    rows = rowsOf({next});
    hm::checkScreenEvidence(rows, {}, unverified, world.state());
    EXPECT_EQ(rows.at("tmux:1"), next);

    // No screen prompt: the entry goes; a vanished row's entry goes too.
    unverified = {{"tmux:1", "screen-2"}, {"gone", "screen-9"}};
    rows = rowsOf({row("tmux:1", "claude", "tmux", keyA)});
    hm::checkScreenEvidence(rows, {}, unverified, world.state());
    EXPECT_TRUE(unverified.empty());
}

TEST(HookMatching, AnExpiredApprovalMakesTheScreenPromptUntrusted) {
    for (const bool expired : {false, true}) {
        SCOPED_TRACE(expired);
        World world;
        auto s = signal(keyA, AgentKind::claude, SessionState::needsYou(NeedsYouReason::permission), t0);
        s.expiredApproval = expired;
        world.add(s);
        auto showing = row("tmux:1", "claude", "tmux", keyA);
        showing.pendingPermission = prompt("screen-1", PermissionRequest::Kind::toolUse, "Screen");
        auto rows = rowsOf({showing});
        std::map<std::string, std::string> unverified;
        hm::checkScreenEvidence(rows, {{"tmux:1", keyA}}, unverified, world.state());
        EXPECT_EQ(rows.at("tmux:1").pendingPermission->evidenceComplete, std::optional<bool>(!expired));
        EXPECT_TRUE(unverified.empty());
    }
}

}  // namespace
}  // namespace nuvik::host
