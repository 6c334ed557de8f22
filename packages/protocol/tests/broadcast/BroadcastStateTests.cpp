#include <gtest/gtest.h>

#include "nuvik/broadcast/BroadcastState.hpp"
#include "nuvik/drafts/LiveDraftAcceptance.hpp"
#include "nuvik/inbox/InboxGroups.hpp"
#include "nuvik/model/SessionSummary+Model.hpp"
#include "nuvik/session/SessionSummary.hpp"

namespace nuvik {
namespace {

using R = NeedsYouReason;

SessionSummary row(SessionState state, StatusSource source, SessionCapabilities capabilities,
                   bool pendingPermission = false) {
    auto summary = SessionSummary::make("s1", "T", "claude", std::nullopt, "tmux", "/w/app", state, source, Date{},
                                        std::nullopt, std::nullopt, std::nullopt, capabilities, std::nullopt,
                                        std::nullopt);
    if (pendingPermission) summary.pendingPermission = PermissionRequest{};
    summary.terminalInstance = UUID::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
    return summary;
}

TEST(BroadcastState, RecipientRows) {
    const auto text = SessionCapabilities::sendText;
    struct Case {
        const char* name;
        SessionSummary summary;
        std::optional<SessionState> state;
    } cases[] = {
        {"waits for input", row(SessionState::needsYou(R::input), StatusSource::hook, text), SessionState::needsYou(R::input)},
        {"idle", row(SessionState::idle(), StatusSource::programStatus, text), SessionState::idle()},
        {"done", row(SessionState::done(), StatusSource::stateFile, text), SessionState::done()},
        {"failed", row(SessionState::failed(), StatusSource::hook, text), SessionState::failed()},
        {"heuristic", row(SessionState::needsYou(R::input), StatusSource::heuristic, text), std::nullopt},
        {"pending permission", row(SessionState::needsYou(R::input), StatusSource::hook, text, true), std::nullopt},
        {"no sendText", row(SessionState::needsYou(R::input), StatusSource::hook, SessionCapabilities::liveDraft), std::nullopt},
        {"working", row(SessionState::working(), StatusSource::hook, text), std::nullopt},
        {"permission", row(SessionState::needsYou(R::permission), StatusSource::hook, text), std::nullopt},
        {"question", row(SessionState::needsYou(R::question), StatusSource::hook, text), std::nullopt},
        {"unknown", row(SessionState::unknown(), StatusSource::hook, text), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(broadcastState(c.summary), c.state) << c.name;
}

TEST(LiveDraftAcceptance, Rows) {
    const auto live = SessionCapabilities::liveDraft;
    auto noInstance = row(SessionState::working(), StatusSource::hook, live);
    noInstance.terminalInstance.reset();
    struct Case {
        const char* name;
        SessionSummary summary;
        bool accepts;
    } cases[] = {
        {"working", row(SessionState::working(), StatusSource::heuristic, live), true},
        {"input", row(SessionState::needsYou(R::input), StatusSource::hook, live), true},
        {"idle", row(SessionState::idle(), StatusSource::hook, live), true},
        {"done", row(SessionState::done(), StatusSource::hook, live), true},
        {"failed", row(SessionState::failed(), StatusSource::hook, live), true},
        {"permission", row(SessionState::needsYou(R::permission), StatusSource::hook, live), false},
        {"question", row(SessionState::needsYou(R::question), StatusSource::hook, live), false},
        {"unknown", row(SessionState::unknown(), StatusSource::hook, live), false},
        {"no terminal instance", noInstance, false},
        {"pending permission", row(SessionState::idle(), StatusSource::hook, live, true), false},
        {"no capability", row(SessionState::idle(), StatusSource::hook, SessionCapabilities::sendText), false},
    };
    for (const auto& c : cases) EXPECT_EQ(acceptsLiveDraft(c.summary), c.accepts) << c.name;
}

TEST(InboxGroups, LookupOnASessionRow) {
    const UUID a = UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E").value();
    const UUID b = UUID::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7").value();
    InboxGroups list{{{a, "A", std::nullopt}, {b, "B", std::nullopt}}, {{"/w/app", b}, {"/w", a}}, {{"s1", a}}};
    auto summary = row(SessionState::idle(), StatusSource::hook, SessionCapabilities::sendText);
    EXPECT_EQ(list.groupID(summary, true), a);
    EXPECT_EQ(list.groupID(summary, false), b);
    summary.repoRoot = "/w";
    EXPECT_EQ(list.groupID(summary, false), a);
}

TEST(SessionModel, WithModelReplacesOnlyTheModel) {
    auto summary = row(SessionState::idle(), StatusSource::hook, SessionCapabilities::switchModel);
    SessionModel model{"opus", "high", std::nullopt, std::nullopt};
    auto changed = withModel(summary, model);
    EXPECT_EQ(changed.model, model);
    changed.model = summary.model;
    EXPECT_EQ(changed, summary);
    EXPECT_EQ(withModel(withModel(summary, model), std::nullopt).model, std::nullopt);
}

}  // namespace
}  // namespace nuvik
