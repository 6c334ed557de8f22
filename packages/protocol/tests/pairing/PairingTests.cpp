#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/pairing/Pairing.hpp"

namespace nuvik::test {
namespace {

TEST(Hello, AbsentFalseAndNullAreKeptApart) {
    auto minimal = read<Hello>(R"({"deviceId":"dev-1","protocolVersion":1})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, Hello::make(1, "dev-1", std::nullopt));
    EXPECT_EQ(wire(*minimal), R"({"deviceId":"dev-1","protocolVersion":1})");

    auto wishes = read<Hello>(
        R"({"deviceId":"d","protocolVersion":1,"wantsSizeControl":false,"wantsAgentMarks":null,"wantsResources":true,)"
        R"("agentSearchVersion":1,"groupsVersion":2,"terminalWindow":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
        R"("lastSeq":18446744073709551615,"future":"x"})");
    ASSERT_TRUE(wishes) << wishes.error().message();
    EXPECT_EQ(wishes->wantsSizeControl, false);
    EXPECT_EQ(wishes->wantsAgentMarks, std::nullopt);
    EXPECT_EQ(wishes->lastSeq, 18446744073709551615ull);
    EXPECT_EQ(wire(*wishes),
              R"({"agentSearchVersion":1,"deviceId":"d","groupsVersion":2,"lastSeq":18446744073709551615,)"
              R"("protocolVersion":1,"terminalWindow":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
              R"("wantsResources":true,"wantsSizeControl":false})");

    for (const char* bad : {R"({"protocolVersion":1})", R"({"deviceId":"d"})",
                            R"({"deviceId":"d","protocolVersion":"1"})", R"({"deviceId":"d","protocolVersion":1,"lastSeq":-1})",
                            R"({"deviceId":"d","protocolVersion":1,"wantsResources":"yes"})"})
        EXPECT_FALSE(read<Hello>(bad)) << bad;
}

TEST(PairRecords, WireForms) {
    auto request = read<PairRequest>(R"({"code":"","deviceName":""})");
    ASSERT_TRUE(request) << "empty values are the route's to refuse";
    EXPECT_FALSE(read<PairRequest>(R"({"code":"ABC"})"));
    EXPECT_EQ(wire(PairRequest{"AB-12", "Ana's phone"}), R"({"code":"AB-12","deviceName":"Ana's phone"})");

    auto response = read<PairResponse>(R"({"deviceId":"dev-1","token":"t","hostName":"Studio"})");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->pushKey, std::nullopt);
    EXPECT_EQ(wire(*response), R"({"deviceId":"dev-1","hostName":"Studio","token":"t"})");
    PairResponse withKey{"dev-1", "t", "Studio", PushPreviewKey{"0123456789abcdef", "a2V5"}};
    EXPECT_EQ(wire(withKey),
              R"({"deviceId":"dev-1","hostName":"Studio","pushKey":{"id":"0123456789abcdef","key":"a2V5"},"token":"t"})");
    EXPECT_EQ(read<PairResponse>(wire(withKey)), withKey);
}

TEST(PairingLink, TextForm) {
    PairingLink link{"https://studio.example.ts.net:8443/", "AB+C&D=E F"};
    EXPECT_EQ(link.string(), "nuvik://pair?host=https://studio.example.ts.net:8443/&code=AB%2BC%26D%3DE%20F");
    EXPECT_EQ(PairingLink::parse(link.string()), link);
    for (auto [host, code] : std::vector<std::pair<std::string, std::string>>{
             {"http://127.0.0.1:7443", "K7Q2-ZX"}, {"ä ö #?", "%41+"}, {"h", std::string(128, 'c')}}) {
        PairingLink l{host, code};
        EXPECT_EQ(PairingLink::parse(l.string()), l) << l.string();
    }
}

TEST(PairingLink, ParsingRules) {
    auto ok = [](std::string_view text) { return PairingLink::parse(text).has_value(); };
    EXPECT_EQ(PairingLink::parse("  NUVIK://pair/?host=h%3A1&code=a+b&host=other\n"), (PairingLink{"h:1", "a+b"}));
    EXPECT_EQ(PairingLink::parse("nuvik://pair?code=first&code=second&host=h")->code, "first");
    EXPECT_TRUE(ok("nuvik://user@pair:99?host=h&code=c#frag")) << "port, user and fragment are not looked at";
    EXPECT_FALSE(ok("nuvik://Pair?host=h&code=c"));
    EXPECT_FALSE(ok("nuvik://pair/x?host=h&code=c"));
    EXPECT_FALSE(ok("https://pair?host=h&code=c"));
    EXPECT_FALSE(ok("nuvik://pair?host=&code=c&host=h")) << "the first host item decides";
    EXPECT_FALSE(ok("nuvik://pair?host&code=c"));
    EXPECT_FALSE(ok("nuvik://pair?host=h"));
    EXPECT_FALSE(ok("nuvik://pair?host=h&code="));
    EXPECT_FALSE(ok("nuvik://pair?host=h&code=" + std::string(129, 'c')));
    EXPECT_TRUE(ok("nuvik://pair?host=h&code=" + std::string(128, 'c')));
    EXPECT_FALSE(ok("nuvik://pair?host=h h&code=c")) << "a space is not a URL character";
    EXPECT_FALSE(ok("nuvik://pair?host=%zz&code=c"));
    EXPECT_FALSE(ok("pair?host=h&code=c"));
    EXPECT_FALSE(ok(""));

    std::string base = "nuvik://pair?host=h&code=c&x=";
    std::string exact = base + std::string(512 - base.size(), 'x');
    EXPECT_TRUE(ok(exact));
    EXPECT_FALSE(ok(exact + " ")) << "counted before trimming";
}

}  // namespace
}  // namespace nuvik::test
