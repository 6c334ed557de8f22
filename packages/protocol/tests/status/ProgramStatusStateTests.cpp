#include <gtest/gtest.h>

#include "nuvik/WireCoding.hpp"
#include "nuvik/status/ProgramStatusState.hpp"

namespace nuvik::test {
namespace {

using S = ProgramStatusState;
using K = ProgramStatusKind;

TEST(ProgramStatusState, WordsParseExactly) {
    const std::pair<const char*, S> states[] = {{"idle", S::idle},       {"working", S::working}, {"done", S::done},
                                                {"blocked", S::blocked}, {"error", S::error},     {"clear", S::clear}};
    for (const auto& [word, state] : states) {
        EXPECT_EQ(fromRawValue<S>(word), state) << word;
        EXPECT_EQ(rawValue(state), word);
    }
    const std::pair<const char*, K> kinds[] = {{"permission", K::permission}, {"question", K::question}, {"auth", K::auth}};
    for (const auto& [word, kind] : kinds) {
        EXPECT_EQ(fromRawValue<K>(word), kind) << word;
        EXPECT_EQ(rawValue(kind), word);
    }
    for (const char* bad : {"Idle", "DONE", " idle", "idle ", "busy", ""}) EXPECT_EQ(fromRawValue<S>(bad), std::nullopt) << bad;
    for (const char* bad : {"Auth", "input", ""}) EXPECT_EQ(fromRawValue<K>(bad), std::nullopt) << bad;
}

TEST(ProgramStatusState, MapsToSessionState) {
    struct Case {
        S state;
        std::optional<K> kind;
        SessionState expected;
    } cases[] = {
        {S::idle, std::nullopt, SessionState::idle()},
        {S::done, std::nullopt, SessionState::idle()},
        {S::clear, std::nullopt, SessionState::idle()},
        {S::error, std::nullopt, SessionState::failed()},
        {S::working, std::nullopt, SessionState::working()},
        {S::working, K::permission, SessionState::working()},
        {S::done, K::question, SessionState::idle()},
        {S::blocked, K::permission, SessionState::needsYou(NeedsYouReason::permission)},
        {S::blocked, K::question, SessionState::needsYou(NeedsYouReason::question)},
        {S::blocked, K::auth, SessionState::needsYou(NeedsYouReason::input)},
        {S::blocked, std::nullopt, SessionState::needsYou(NeedsYouReason::input)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sessionState(c.state, c.kind), c.expected)
            << rawValue(c.state) << " " << (c.kind ? rawValue(*c.kind) : "none");
}

TEST(ProgramStatusState, UrgencyRanksStates) {
    EXPECT_EQ(urgency(S::clear), 0);
    EXPECT_EQ(urgency(S::idle), 1);
    EXPECT_EQ(urgency(S::done), 2);
    EXPECT_EQ(urgency(S::error), 3);
    EXPECT_EQ(urgency(S::working), 4);
    EXPECT_EQ(urgency(S::blocked), 5);
}

}  // namespace
}  // namespace nuvik::test
