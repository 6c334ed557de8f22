#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Inbox/InboxRowComposer.hpp"
#include "Registry/RegistryRig.hpp"

namespace nuvik::host::testing {
namespace {

using Line = std::optional<std::string>;

PermissionRequest prompt(PermissionRequest::Kind kind, std::string summary) {
    PermissionRequest request;
    request.id = "p1";
    request.kind = kind;
    request.summary = std::move(summary);
    return request;
}

TEST(InboxRowComposer, TheActivityLineFollowsTheState) {
    const auto working = SessionState::working();
    const auto permission = SessionState::needsYou(NeedsYouReason::permission);
    const auto question = SessionState::needsYou(NeedsYouReason::question);
    const auto input = SessionState::needsYou(NeedsYouReason::input);
    const auto toolUse = prompt(PermissionRequest::Kind::toolUse, "Run\n  npm   test");
    const auto asking = prompt(PermissionRequest::Kind::question, "Which branch?");
    const std::string long200(200, 'x');
    struct Case {
        std::string name;
        SessionState state;
        std::optional<PermissionRequest> pending;
        Line hook, adapter, expected;
    };
    const std::vector<Case> cases = {
        {"working: the hook line wins", working, std::nullopt, "Editing a.cpp", "Thinking", "Editing a.cpp"},
        {"working: the adapter line without a hook line", working, std::nullopt, std::nullopt, "Thinking", "Thinking"},
        {"working: neither", working, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"working: one line with single blanks", working, std::nullopt, "Run\t\ttests\n  now ", std::nullopt,
         "Run tests now"},
        {"working: 200 characters", working, std::nullopt, long200, std::nullopt, std::string(119, 'x') + "\u2026"},
        {"working: blanks only stay an empty line", working, std::nullopt, "  \n\t", std::nullopt, ""},
        {"permission prompt with a summary", permission, toolUse, "hook", "adapter",
         "awaiting permission \u00B7 Run npm test"},
        {"permission prompt without a summary", permission, prompt(PermissionRequest::Kind::toolUse, " "), std::nullopt,
         std::nullopt, "awaiting permission"},
        {"a question prompt under the permission reason", permission, asking, std::nullopt, std::nullopt,
         "awaiting answer \u00B7 Which branch?"},
        {"permission without a prompt", permission, std::nullopt, "hook", std::nullopt, "awaiting permission"},
        {"question without a prompt", question, std::nullopt, std::nullopt, std::nullopt, "awaiting answer"},
        {"input without a prompt", input, std::nullopt, "hook", "adapter", std::nullopt},
        {"idle", SessionState::idle(), std::nullopt, "hook", "adapter", std::nullopt},
        {"done", SessionState::done(), std::nullopt, "hook", "adapter", std::nullopt},
        {"failed", SessionState::failed(), std::nullopt, "hook", "adapter", std::nullopt},
        {"unknown", SessionState::unknown(), std::nullopt, "hook", "adapter", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InboxRowComposer::activityLine(c.state, c.pending, c.hook, c.adapter), c.expected);
    }
}

class FixedBadges final : public PullRequestProvider {
public:
    std::optional<PullRequestBadge> badge(const std::string& cwd, const std::optional<std::string>& branch) override {
        asked.push_back(cwd + "@" + branch.value_or("-"));
        if (cwd == "/none") return std::nullopt;
        PullRequestBadge badge;
        badge.number = 42;
        badge.state = PullRequestBadge::State::open;
        return badge;
    }
    std::vector<std::string> asked;
};

TEST(InboxRowComposer, TheRegistryDecoratesEveryRow) {
    RegistryRig rig;
    auto badges = std::make_shared<FixedBadges>();
    rig.pool.run([r = rig.registry, badges]() { return r->use(badges); });

    PullRequestBadge sourceBadge;
    sourceBadge.number = 7;
    auto make = [&](std::string id, SessionState state, std::optional<std::string> cwd, std::string source = "tmux") {
        auto row = sourceRow(std::move(id), Date{}, std::move(state));
        row.cwd = std::move(cwd);
        row.branch = "main";
        row.source = std::move(source);
        row.inboxRow = InboxRow{std::nullopt, std::string("Thinking"), sourceBadge};
        return row;
    };
    SessionRows rows;
    rows["a"] = make("a", SessionState::working(), "/repo");
    rows["pi"] = make("pi", SessionState::working(), "/repo", "pi");
    rows["nocwd"] = make("nocwd", SessionState::working(), std::nullopt);
    rows["gone"] = make("gone", SessionState::idle(), "/none");
    rows["plain"] = sourceRow("plain", Date{}, SessionState::idle());
    rig.registry->decorateRows(rows, {{"a", "Editing\nmain.cpp"}});

    PullRequestBadge provided;
    provided.number = 42;
    provided.state = PullRequestBadge::State::open;
    EXPECT_EQ(rows["a"].inboxRow, (InboxRow{std::nullopt, std::string("Editing main.cpp"), provided}));
    EXPECT_EQ(rows["pi"].inboxRow, (InboxRow{std::nullopt, std::string("Thinking"), sourceBadge}));
    EXPECT_EQ(rows["nocwd"].inboxRow, (InboxRow{std::nullopt, std::string("Thinking"), sourceBadge}));
    // Idle, no badge from the provider and no time: the inbox row disappears.
    EXPECT_FALSE(rows["gone"].inboxRow);
    EXPECT_FALSE(rows["plain"].inboxRow);
    EXPECT_EQ(badges->asked, (std::vector<std::string>{"/repo@main", "/none@main"}));

    // A new registry decorates what it publishes.
    RegistryRig published;
    auto waiting = sourceRow("w", Date{}, SessionState::needsYou(NeedsYouReason::permission));
    published.add("s", {waiting});
    published.refreshAll();
    auto sessions = published.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_TRUE(sessions[0].inboxRow);
    EXPECT_EQ(sessions[0].inboxRow->activityLine, std::optional<std::string>("awaiting permission"));
}

}  // namespace
}  // namespace nuvik::host::testing
