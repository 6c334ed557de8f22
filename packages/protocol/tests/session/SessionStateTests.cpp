// Session state, status source and capabilities in their wire forms.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "../support/WireTestSupport.hpp"
#include "nuvik/session/SessionCapabilities.hpp"
#include "nuvik/session/SessionState.hpp"
#include "nuvik/session/StatusSource.hpp"

namespace nuvik {
namespace {

using test::wire;

TEST(SessionState, CodesEveryCaseInTheOneKeyEnvelope) {
    const std::vector<std::pair<SessionState, std::string>> cases{
        {SessionState::working(), R"({"working":{}})"},
        {SessionState::needsYou(NeedsYouReason::permission), R"({"needsYou":{"reason":"permission"}})"},
        {SessionState::needsYou(NeedsYouReason::question), R"({"needsYou":{"reason":"question"}})"},
        {SessionState::needsYou(NeedsYouReason::input), R"({"needsYou":{"reason":"input"}})"},
        {SessionState::idle(), R"({"idle":{}})"},
        {SessionState::done(), R"({"done":{}})"},
        {SessionState::failed(), R"({"failed":{}})"},
        {SessionState::unknown(), R"({"unknown":{}})"},
    };
    for (const auto& [state, json] : cases) {
        EXPECT_EQ(wire(state), json);
        auto back = WireCoding::decoder().decode<SessionState>(json);
        ASSERT_TRUE(back.has_value()) << json;
        EXPECT_EQ(*back, state);
    }
    auto withExtra = WireCoding::decoder().decode<SessionState>(R"({"idle":{"x":1},"seq":4})");
    ASSERT_TRUE(withExtra.has_value());
    EXPECT_EQ(*withExtra, SessionState::idle());
}

TEST(SessionState, RefusesEveryOtherForm) {
    struct Case {
        std::string json;
        DecodingError::Kind kind;
        std::string description;
    };
    const std::vector<Case> cases{
        {R"("idle")", DecodingError::Kind::typeMismatch, ""},
        {R"({})", DecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one."},
        {R"({"idle":{},"done":{}})", DecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one."},
        {R"({"sleeping":{}})", DecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one."},
        {R"({"needsYou":{}})", DecodingError::Kind::keyNotFound, ""},
        {R"({"needsYou":{"reason":"coffee"}})", DecodingError::Kind::dataCorrupted, ""},
        {R"({"needsYou":{"reason":"Input"}})", DecodingError::Kind::dataCorrupted, ""},
        {R"({"idle":true})", DecodingError::Kind::typeMismatch, ""},
        {R"(null)", DecodingError::Kind::typeMismatch, ""},
    };
    for (const auto& c : cases) {
        auto r = WireCoding::decoder().decode<SessionState>(c.json);
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error().kind, c.kind) << c.json;
        if (!c.description.empty()) {
            EXPECT_EQ(r.error().debugDescription, c.description);
        }
    }
}

TEST(SessionState, ComparesAndHashesByCaseAndReason) {
    EXPECT_NE(SessionState::needsYou(NeedsYouReason::input), SessionState::needsYou(NeedsYouReason::question));
    EXPECT_EQ(SessionState::idle(), SessionState::idle());
    EXPECT_NE(SessionState::idle(), SessionState::done());
    std::unordered_set<SessionState> set{SessionState::idle(), SessionState::idle(),
                                         SessionState::needsYou(NeedsYouReason::input),
                                         SessionState::needsYou(NeedsYouReason::question)};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(SessionState::needsYou(NeedsYouReason::permission).needsYouReason(), NeedsYouReason::permission);
    EXPECT_EQ(SessionState::working().needsYouReason(), std::nullopt);
}

TEST(StatusSource, CodesItsRawValues) {
    const std::vector<std::pair<StatusSource, std::string>> cases{
        {StatusSource::hook, "hook"},
        {StatusSource::programStatus, "programStatus"},
        {StatusSource::stateFile, "stateFile"},
        {StatusSource::heuristic, "heuristic"},
    };
    for (const auto& [source, raw] : cases) {
        EXPECT_EQ(wire(source), "\"" + raw + "\"");
        EXPECT_EQ(fromRawValue<StatusSource>(raw), source);
    }
    EXPECT_FALSE(WireCoding::decoder().decode<StatusSource>(R"("screen")").has_value());
    EXPECT_FALSE(WireCoding::decoder().decode<StatusSource>(R"(1)").has_value());
    EXPECT_EQ(fromRawValue<StatusSource>("Hook"), std::nullopt);
}

TEST(SessionCapabilities, CodesTheRawIntegerAndKeepsUnknownBits) {
    using C = SessionCapabilities;
    const std::vector<std::pair<C, std::string>> cases{
        {C{}, "0"},
        {C{C::readScreen, C::readTranscript, C::sendText}, "7"},
        {C{C::sendKeys, C::answerPermission, C::resize, C::readTerminalHistory, C::liveDraft}, "248"},
        {C::park, "65536"},
        {C::readTranscriptPages, "131072"},
        {C::storeAttachmentInRepository, "262144"},
        {C::sendQueuedNow, "524288"},
        {C::switchModel, "1048576"},
        {C(256), "256"},                     // bit 8 has no member
        {C(std::int64_t{1} << 40 | 1), "1099511627777"},
        {C(-1), "-1"},
    };
    for (const auto& [caps, json] : cases) {
        EXPECT_EQ(wire(caps), json);
        auto back = WireCoding::decoder().decode<C>(json);
        ASSERT_TRUE(back.has_value()) << json;
        EXPECT_EQ(*back, caps);
    }
    for (const char* bad : {"1.5", "true", "\"1\"", "9223372036854775808", "null"})
        EXPECT_FALSE(WireCoding::decoder().decode<C>(bad).has_value()) << bad;
}

TEST(SessionCapabilities, OffersSetOperationsOnTheRawBits) {
    using C = SessionCapabilities;
    C a{C::readScreen, C::sendText, C(256)};
    C b{C::sendText, C::park};
    EXPECT_EQ((a | b).rawValue(), 1 + 4 + 256 + 65536);
    EXPECT_EQ((a & b), C::sendText);
    EXPECT_EQ((a ^ b).rawValue(), 1 + 256 + 65536);
    EXPECT_EQ((a - b).rawValue(), 1 + 256);
    EXPECT_TRUE(a.contains(C::sendText));
    EXPECT_FALSE(a.contains(b));
    EXPECT_TRUE(C::sendText.isSubset(a));
    EXPECT_FALSE(b.isSubset(a));
    EXPECT_TRUE(C::park.isDisjoint(a));
    EXPECT_FALSE(b.isDisjoint(a));
    EXPECT_TRUE(C{}.isEmpty());
    EXPECT_FALSE(C(256).isEmpty());
    C c = a;
    c.insert(C::liveDraft);
    c.remove(C::readScreen);
    EXPECT_EQ(c.rawValue(), 4 + 128 + 256);
}

}  // namespace
}  // namespace nuvik
