// Records and bounds of the interactive terminal channel.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "../support/WireTestSupport.hpp"
#include "nuvik/terminal/InteractiveTerminal.hpp"

namespace nuvik {
namespace {

using test::wire;

const UUID window = UUID::parse("11111111-2222-4333-8444-555555555555").value();
const UUID pane = UUID::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();
const UUID instance = UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value();
const UUID ticket = UUID::parse("6f1c2a4e-90ab-4cde-8f12-3456789abcde").value();

TEST(InteractiveTerminal, SelectionCodesItsKeysSorted) {
    TerminalSelection turnMode{window, pane, "tmux:dev/1", instance, std::nullopt};
    TerminalSelection pushMode{window, pane, "tmux:dev/1", instance, true};
    EXPECT_EQ(wire(turnMode), R"({"instance":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                              R"("pane":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE","session":"tmux:dev/1",)"
                              R"("window":"11111111-2222-4333-8444-555555555555"})");
    EXPECT_EQ(wire(pushMode), R"({"instance":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                              R"("pane":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE","push":true,"session":"tmux:dev/1",)"
                              R"("window":"11111111-2222-4333-8444-555555555555"})");
    auto lower = WireCoding::decoder().decode<TerminalSelection>(
        R"({"instance":"0f8fad5b-d9cb-469f-a165-70867728950e","pane":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
        R"("session":"tmux:dev/1","window":"11111111-2222-4333-8444-555555555555","push":null,"extra":0})");
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(*lower, turnMode);

    TerminalSelection pushFalse = turnMode;
    pushFalse.push = false;
    EXPECT_NE(pushFalse, turnMode);
    EXPECT_FALSE(pushFalse.wantsPush());
    EXPECT_TRUE(pushMode.wantsPush());

    for (const char* bad : {R"({"pane":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","session":"s","instance":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
                            R"({"window":"nope","pane":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","session":"s","instance":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
                            R"({"window":"11111111-2222-4333-8444-555555555555","pane":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","session":1,"instance":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
                            R"({"window":"11111111-2222-4333-8444-555555555555","pane":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","session":"s","instance":"0f8fad5b-d9cb-469f-a165-70867728950e","push":"yes"})"})
        EXPECT_FALSE(WireCoding::decoder().decode<TerminalSelection>(bad).has_value()) << bad;
}

TEST(InteractiveTerminal, SelectionSessionIsBoundInBytes) {
    TerminalSelection s{window, pane, std::string(256, 's'), instance, true};
    EXPECT_TRUE(s.hasAcceptableSession());
    s.session = std::string(255, 's') + "\xC3\xA9";  // 257 bytes, 256 characters
    EXPECT_FALSE(s.hasAcceptableSession());
}

TEST(InteractiveTerminal, TurnCodesInputAsBase64) {
    TerminalTurn empty{ticket, Data{}, std::nullopt};
    EXPECT_EQ(wire(empty), R"({"input":"","ticket":"6F1C2A4E-90AB-4CDE-8F12-3456789ABCDE"})");
    TerminalTurn typed{ticket, Data::fromString("ls\r"), true};
    EXPECT_EQ(wire(typed), R"({"input":"bHMN","ticket":"6F1C2A4E-90AB-4CDE-8F12-3456789ABCDE","wake":true})");

    auto back = WireCoding::decoder().decode<TerminalTurn>(R"({"input":"","ticket":"6F1C2A4E-90AB-4CDE-8F12-3456789ABCDE"})");
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->input.empty());
    EXPECT_EQ(back->wake, std::nullopt);
    for (const char* bad : {R"({"ticket":"6F1C2A4E-90AB-4CDE-8F12-3456789ABCDE"})",
                            R"({"input":"bHM","ticket":"6F1C2A4E-90AB-4CDE-8F12-3456789ABCDE"})",
                            R"({"input":"","ticket":"6F1C2A4E"})"})
        EXPECT_FALSE(WireCoding::decoder().decode<TerminalTurn>(bad).has_value()) << bad;
}

TEST(InteractiveTerminal, TurnRules) {
    TerminalTurn turn{ticket, Data(std::vector<std::uint8_t>(8'192, 'a')), true};
    EXPECT_TRUE(turn.isWithinInputLimit());
    EXPECT_TRUE(turn.isWaking(ticket));
    EXPECT_FALSE(turn.isWaking(pane));
    turn.input.bytes.push_back('a');
    EXPECT_FALSE(turn.isWithinInputLimit());

    EXPECT_FALSE((TerminalTurn{ticket, Data::fromString("x"), std::nullopt}).isWaking(ticket));
    EXPECT_FALSE((TerminalTurn{ticket, Data::fromString("x"), false}).isWaking(ticket));
    EXPECT_FALSE((TerminalTurn{ticket, Data{}, true}).isWaking(ticket));
}

TEST(InteractiveTerminal, GridBounds) {
    struct Case {
        std::int64_t columns, rows;
        std::size_t vtBytes;
        bool supported;
    };
    const std::vector<Case> cases{
        {2, 1, 0, true},         {500, 300, 184'320, true}, {80, 24, 184'321, false}, {1, 24, 0, false},
        {80, 0, 0, false},       {501, 24, 0, false},       {80, 301, 0, false},      {-80, 24, 0, false},
        {80, -24, 0, false},
    };
    for (const auto& c : cases) {
        TerminalGrid g{c.columns, c.rows, Data(std::vector<std::uint8_t>(c.vtBytes, 'x'))};
        EXPECT_EQ(g.isSupported(), c.supported) << c.columns << "x" << c.rows << " " << c.vtBytes;
    }
    EXPECT_EQ(TerminalGrid::byteLimit, 0x2D000);
}

TEST(InteractiveTerminal, UpdateLeavesOutAbsentGrid) {
    TerminalUpdate bare{ticket, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(wire(bare), R"({"ticket":"6F1C2A4E-90AB-4CDE-8F12-3456789ABCDE"})");
    TerminalUpdate full{ticket, TerminalGrid{80, 24, Data::fromString("\x1b[2J")}, true, true};
    EXPECT_EQ(wire(full), R"({"grid":{"columns":80,"rows":24,"vt":"G1sySg=="},"push":true,)"
                          R"("ticket":"6F1C2A4E-90AB-4CDE-8F12-3456789ABCDE","wake":true})");

    auto nullGrid = WireCoding::decoder().decode<TerminalUpdate>(R"({"grid":null,"ticket":"6F1C2A4E-90AB-4CDE-8F12-3456789ABCDE"})");
    ASSERT_TRUE(nullGrid.has_value());
    EXPECT_FALSE(nullGrid->grid.has_value());
    auto back = WireCoding::decoder().decode<TerminalUpdate>(wire(full));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->grid, full.grid);
    EXPECT_EQ(back->push, true);
    EXPECT_EQ(back->wake, true);
    EXPECT_FALSE(WireCoding::decoder()
                     .decode<TerminalUpdate>(R"({"grid":{"columns":80,"vt":""},"ticket":"6F1C2A4E-90AB-4CDE-8F12-3456789ABCDE"})")
                     .has_value());
}

TEST(InteractiveTerminal, CloseReasons) {
    const std::vector<std::tuple<TerminalCloseReason, std::string, std::uint16_t>> cases{
        {TerminalCloseReason::busy, "busy", 1008},
        {TerminalCloseReason::expired, "expired", 1008},
        {TerminalCloseReason::rateLimited, "rateLimited", 1008},
        {TerminalCloseReason::unsupported, "unsupported", 1008},
        {TerminalCloseReason::timeout, "timeout", 1001},
    };
    for (const auto& [reason, raw, code] : cases) {
        EXPECT_EQ(rawValue(reason), raw);
        EXPECT_EQ(fromRawValue<TerminalCloseReason>(raw), reason);
        EXPECT_EQ(closeCode(reason), code);
    }
    for (const char* other : {"RateLimited", "requested", "", "timeout "})
        EXPECT_EQ(fromRawValue<TerminalCloseReason>(other), std::nullopt) << other;
}

}  // namespace
}  // namespace nuvik
