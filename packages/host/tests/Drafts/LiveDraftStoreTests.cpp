#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "Drafts/DeliveredInput.hpp"
#include "Drafts/LiveDraftInput.hpp"
#include "Drafts/LiveDraftRefusal.hpp"
#include "Drafts/LiveDraftStore.hpp"
#include "TerminalInput/TerminalInputCheck.hpp"

namespace nuvik::host {
namespace {
using namespace std::chrono_literals;
using Instant = LiveDraftStore::Instant;

Instant at(std::chrono::milliseconds t) { return std::chrono::duration_cast<Instant>(t); }

struct Drafts {
    LiveDraftStore store;
    UUID id = UUID::random();
    UUID instance = UUID::random();

    LiveDraft draft(std::uint64_t seq, std::string text) const { return LiveDraft{id, instance, seq, std::move(text)}; }
    // One whole edit that reaches the prompt.
    std::expected<LiveDraftStore::Plan, WireError> type(std::uint64_t seq, std::string text, Instant now,
                                                        std::string device = "dev-1") {
        auto d = draft(seq, std::move(text));
        auto plan = store.begin(d, device, "s:a", now);
        if (plan) store.finish("s:a", d, LiveDraftStore::Outcome::applied, now);
        return plan;
    }
};

TEST(LiveDraftStore, PlansFromWhatWasTypedAndAdvancesEvenWhenNothingReachedThePrompt) {
    Drafts d;
    auto first = d.type(1, "hello", at(0ms));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->edit, (LiveDraftEdit{0, "hello"}));
    auto second = d.store.begin(d.draft(2, "help"), "dev-1", "s:a", at(10ms));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (LiveDraftStore::Plan{LiveDraftEdit{2, "p"}, "help"}));
    EXPECT_EQ(LiveDraftText::bytes(second->edit), "\x7f\x7fp");
    d.store.finish("s:a", d.draft(2, "help"), LiveDraftStore::Outcome::notApplied, at(10ms));
    EXPECT_EQ(d.store.entry("s:a")->typed, "hello");
    EXPECT_EQ(d.store.entry("s:a")->seq, 2u);
    // The same number again is stale; the next plans from "hello" still.
    EXPECT_EQ(d.store.begin(d.draft(2, "help"), "dev-1", "s:a", at(20ms)).error(), LiveDraftRefusal::stale());
    EXPECT_EQ(d.type(3, "help", at(30ms))->edit, (LiveDraftEdit{2, "p"}));
}

TEST(LiveDraftStore, OneReservationPerSessionAndTwentyEditsPerTwoSeconds) {
    Drafts d;
    auto plan = d.store.begin(d.draft(1, "a"), "dev-1", "s:a", at(0ms));
    ASSERT_TRUE(plan);
    // In flight: any device, edit or submission, is told to slow down.
    EXPECT_EQ(d.store.begin(d.draft(2, "ab"), "dev-1", "s:a", at(1ms)).error(), LiveDraftRefusal::rateLimited());
    EXPECT_EQ(d.store.beginSubmit(d.draft(2, "ab"), "dev-2", "s:a", at(1ms)).error(), LiveDraftRefusal::rateLimited());
    d.store.finish("s:a", d.draft(1, "a"), LiveDraftStore::Outcome::applied, at(2ms));

    for (std::uint64_t seq = 2; seq <= 20; ++seq)
        ASSERT_TRUE(d.type(seq, std::string(seq, 'a'), at(std::chrono::milliseconds(seq)))) << seq;
    EXPECT_EQ(d.type(21, "x", at(100ms)).error(), LiveDraftRefusal::rateLimited());
    // Another session is counted apart; the window slides.
    EXPECT_TRUE(d.store.begin(d.draft(1, "b"), "dev-1", "s:b", at(100ms)));
    EXPECT_TRUE(d.type(21, "x", at(2001ms)));
}

TEST(LiveDraftStore, AnotherDevicesDraftHoldsTheSessionForSixtySeconds) {
    Drafts d;
    ASSERT_TRUE(d.type(1, "mine", at(0ms)));
    Drafts other;
    EXPECT_EQ(d.store.begin(other.draft(1, "theirs"), "dev-2", "s:a", at(59'999ms)).error(),
              LiveDraftRefusal::otherDevice());
    auto taken = d.store.begin(other.draft(1, "theirs"), "dev-2", "s:a", at(60'000ms));
    ASSERT_TRUE(taken);
    // Typed from an empty prompt: the old draft is not the new one's to delete.
    EXPECT_EQ(taken->edit, (LiveDraftEdit{0, "theirs"}));
    d.store.finish("s:a", other.draft(1, "theirs"), LiveDraftStore::Outcome::applied, at(60'000ms));
    EXPECT_EQ(d.store.entry("s:a")->device, "dev-2");
    // An emptied draft holds nothing.
    ASSERT_TRUE(d.store.begin(other.draft(2, ""), "dev-2", "s:a", at(60'001ms)));
    d.store.finish("s:a", other.draft(2, ""), LiveDraftStore::Outcome::applied, at(60'001ms));
    Drafts third;
    EXPECT_TRUE(d.store.begin(third.draft(1, "x"), "dev-3", "s:a", at(60'002ms)));
}

TEST(LiveDraftStore, SubmissionsReturnWhatWasTypedAndLeaveWhatRemains) {
    Drafts d;
    ASSERT_TRUE(d.type(1, "hel", at(0ms)));
    EXPECT_EQ(d.store.beginSubmit(d.draft(2, "hello"), "dev-1", "s:a", at(2ms)).value(), "hel");
    // Another draft's end leaves this submission's reservation in place.
    d.store.endSubmit("s:a", LiveDraft{UUID::random(), d.instance, 3, "x"}, std::nullopt, at(3ms));
    EXPECT_TRUE(d.store.isReserved("s:a"));
    d.store.endSubmit("s:a", d.draft(2, "hello"), std::string(), at(3ms));
    EXPECT_FALSE(d.store.isReserved("s:a"));
    EXPECT_EQ(d.store.entry("s:a")->typed, "");
    EXPECT_EQ(d.store.beginSubmit(d.draft(3, "hello"), "dev-1", "s:a", at(4ms)).value(), "");
    d.store.endSubmit("s:a", d.draft(3, "hello"), std::nullopt, at(4ms));
    EXPECT_FALSE(d.store.entry("s:a"));

    // Typed into another terminal instance: nothing of it is in this prompt.
    ASSERT_TRUE(d.type(1, "abc", at(5ms)));
    LiveDraft elsewhere = d.draft(2, "abcd");
    elsewhere.instance = UUID::random();
    EXPECT_EQ(d.store.beginSubmit(elsewhere, "dev-1", "s:a", at(6ms)).value(), std::nullopt);
    d.store.endSubmit("s:a", elsewhere, std::nullopt, at(6ms));
    EXPECT_FALSE(d.store.entry("s:a"));
}

TEST(LiveDraftStore, EntriesExpireAfterTwelveHoursAndAtMost256AreKept) {
    LiveDraftStore store;
    for (int i = 0; i < 257; ++i) {
        LiveDraft draft{UUID::random(), UUID::random(), 1, "x"};
        const std::string session = "s:" + std::to_string(i);
        ASSERT_TRUE(store.begin(draft, "dev-1", session, at(std::chrono::milliseconds(i))));
        store.finish(session, draft, LiveDraftStore::Outcome::applied, at(std::chrono::milliseconds(i)));
    }
    // The next operation prunes the oldest beyond the limit.
    LiveDraft probe{UUID::random(), UUID::random(), 1, ""};
    ASSERT_TRUE(store.beginSubmit(probe, "dev-1", "s:new", at(1s)));
    store.endSubmit("s:new", probe, std::nullopt, at(1s));
    EXPECT_FALSE(store.entry("s:0"));
    EXPECT_TRUE(store.entry("s:1"));
    ASSERT_TRUE(store.beginSubmit(probe, "dev-1", "s:new", at(12h + 100ms)));
    EXPECT_FALSE(store.entry("s:1"));
    EXPECT_TRUE(store.entry("s:256"));
}

TEST(LiveDraftInput, TypesDeletesAsDelAndRefusesWhatIsNotPlainText) {
    EXPECT_EQ(LiveDraftInput::bytes({2000, ""}).value(), std::string(2000, '\x7f'));
    EXPECT_EQ(LiveDraftInput::bytes({1, "é!"}).value(), "\x7f" "é!");
    EXPECT_EQ(LiveDraftInput::bytes({0, std::string(200, 'z')}).value(), std::string(200, 'z'));
    for (const LiveDraftEdit& refused : {LiveDraftEdit{2001, ""}, LiveDraftEdit{-1, ""},
                                         LiveDraftEdit{0, std::string(201, 'z')}, LiveDraftEdit{0, "a\tb"},
                                         LiveDraftEdit{0, "a\nb"}, LiveDraftEdit{0, "a\x1b[201~"},
                                         LiveDraftEdit{0, "e\u0301"}, LiveDraftEdit{0, "\xff"}}) {
        SCOPED_TRACE(refused.insert);
        EXPECT_EQ(LiveDraftInput::bytes(refused).error(), LiveDraftRefusal::notTypeable());
    }
}

TEST(DeliveredInput, TellsWhatWasSentAndOnlyRepeatsMessagesOfErrorsThatSentInput) {
    EXPECT_EQ(followedByFailure(DeliveredInput::draftKeysSent, SourceFailure(TerminalInputCheck::partial)),
              WireError(WireErrorCode::refused,
                        "Draft editing keys were sent. Input stopped. Check the draft on the Mac before retrying.",
                        false));
    EXPECT_EQ(followedByFailure(DeliveredInput::draftKeysSent, SourceFailure(TerminalInputCheck::unavailable)),
              WireError(WireErrorCode::refused,
                        "Draft editing keys were sent. Check the session before sending again.", false));
    EXPECT_EQ(followedByFailure(DeliveredInput::escapeSent, SourceFailure(SourceError::commandFailed("x"))),
              WireError(WireErrorCode::refused, "Escape was sent. Check the session before sending again.", false));
    EXPECT_EQ(followedByFailure(DeliveredInput::escapeSent,
                                SourceFailure(WireError(WireErrorCode::adapterFailed, "Says nothing about input."))),
              WireError(WireErrorCode::refused, "Escape was sent. Check the session before sending again.", false));
}

}  // namespace
}  // namespace nuvik::host
