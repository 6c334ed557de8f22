#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/terminal/TerminalSize.hpp"

namespace nuvik {
namespace {

using test::wire;

TEST(TerminalSize, OwnerJSON) {
    SizeOwner owner{UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value(),
                    UUID::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7").value(), 18446744073709551615ull};
    const std::string text = R"({"claim":18446744073709551615,"epoch":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                             R"("pane":"7C9E6679-7425-40DE-944B-E07FC1F90AE7"})";
    EXPECT_EQ(wire(owner), text);
    auto back = WireCoding::decoder().decode<SizeOwner>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, owner);

    SizeOwner other = owner;
    other.claim = 1;
    EXPECT_NE(owner, other);

    const char* refused[] = {
        R"({"epoch":"0F8FAD5B-D9CB-469F-A165-70867728950E","pane":"7C9E6679-7425-40DE-944B-E07FC1F90AE7"})",
        R"({"claim":-1,"epoch":"0F8FAD5B-D9CB-469F-A165-70867728950E","pane":"7C9E6679-7425-40DE-944B-E07FC1F90AE7"})",
        R"({"claim":1,"epoch":"not-a-uuid","pane":"7C9E6679-7425-40DE-944B-E07FC1F90AE7"})",
    };
    for (const char* t : refused) EXPECT_FALSE(WireCoding::decoder().decode<SizeOwner>(t)) << t;
}

TEST(TerminalSize, ActionJSON) {
    struct Case {
        SizeAction action;
        const char* text;
    } cases[] = {
        {SizeActionTake{}, R"({"take":{}})"},
        {SizeActionRelease{}, R"({"release":{}})"},
        {SizeActionResize{80, 24}, R"({"resize":{"columns":80,"rows":24}})"},
        {SizeActionResize{0, -3}, R"({"resize":{"columns":0,"rows":-3}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wire(c.action), c.text);
        auto back = WireCoding::decoder().decode<SizeAction>(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(*back, c.action);
    }
    auto extra = WireCoding::decoder().decode<SizeAction>(R"({"take":{"why":1},"other":2})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(*extra, SizeAction(SizeActionTake{}));
    EXPECT_EQ(SizeAction(SizeActionResize{80, 24}), SizeAction(SizeActionResize{80, 24}));
    EXPECT_NE(SizeAction(SizeActionResize{80, 24}), SizeAction(SizeActionResize{24, 80}));
}

TEST(TerminalSize, ActionRefusals) {
    for (const char* text : {R"({"take":{},"release":{}})", "{}", R"({"grow":{}})"}) {
        auto r = WireCoding::decoder().decode<SizeAction>(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().kind, DecodingError::Kind::typeMismatch);
        EXPECT_EQ(r.error().debugDescription, "Invalid number of keys found, expected one.");
    }
    for (const char* text : {R"({"resize":{"columns":80}})", R"({"resize":{"columns":80,"rows":2.5}})",
                             R"({"take":null})"})
        EXPECT_FALSE(WireCoding::decoder().decode<SizeAction>(text)) << text;
}

}  // namespace
}  // namespace nuvik
