#include <gtest/gtest.h>

#include "ProgramStatus/Base64ForTests.hpp"
#include "Resume/ResumeReport.hpp"

namespace nuvik::keeper::resume {
namespace {

constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";
constexpr std::int64_t kNow = 1'800'000'000;

std::string b64(std::string_view text) { return keeper::testing::base64(text); }

std::string signedReport(const std::string& body, std::string_view token = kToken) {
    return body + ":mac=" + reportDigest(body, token);
}

std::string command(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) {
        out += part;
        out.push_back('\0');
    }
    return out;
}

TEST(ResumeReport, DigestIsSha256OfBodyColonToken) {
    // sha256("a:b")
    EXPECT_EQ(reportDigest("a", "b"), "6783a31eabf68ccc0660f935c0826282bdd2241f3a80a9f2d10d59aea9ebb5d8");
}

TEST(ResumeReport, AuthenticationTimeAndPid) {
    const std::string base = "pid=4242:argv=" + b64("claude");
    struct Case {
        const char* name;
        std::string report;
        bool accepted;
    };
    const std::string good = signedReport("time=" + std::to_string(kNow) + ":" + base);
    std::string flipped = good;
    flipped.back() = flipped.back() == '0' ? '1' : '0';
    std::string upper = good;
    for (std::size_t i = upper.size() - 64; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    const Case cases[] = {
        {"good", good, true},
        {"otherToken", signedReport("time=" + std::to_string(kNow) + ":" + base, "ffeeddccbbaa99887766554433221100"), false},
        {"lastDigitDiffers", flipped, false},
        {"upperCaseDigest", upper, upper == good},
        {"noMac", "time=" + std::to_string(kNow) + ":" + base, false},
        {"sixtySecondsOld", signedReport("time=" + std::to_string(kNow - 60) + ":" + base), true},
        {"sixtyOneSecondsOld", signedReport("time=" + std::to_string(kNow - 61) + ":" + base), false},
        {"sixtySecondsAhead", signedReport("time=" + std::to_string(kNow + 60) + ":" + base), true},
        {"sixtyOneSecondsAhead", signedReport("time=" + std::to_string(kNow + 61) + ":" + base), false},
        {"timeLeadingZero", signedReport("time=0" + std::to_string(kNow) + ":" + base), false},
        {"timeMissing", signedReport(base), false},
        {"pidMissing", signedReport("time=" + std::to_string(kNow) + ":argv=" + b64("claude")), false},
        {"pidZero", signedReport("time=" + std::to_string(kNow) + ":pid=0:argv=" + b64("claude")), false},
        {"pidTooLarge", signedReport("time=" + std::to_string(kNow) + ":pid=2147483648:argv=" + b64("claude")), false},
        {"pidLargest", signedReport("time=" + std::to_string(kNow) + ":pid=2147483647:argv=" + b64("claude")), true},
        {"pidSigned", signedReport("time=" + std::to_string(kNow) + ":pid=+12:argv=" + b64("claude")), false},
        {"tooLong", signedReport("time=" + std::to_string(kNow) + ":" + base + ":pad=" + std::string(4096, 'a')), false},
    };
    for (const auto& c : cases) {
        auto report = parseReport(c.report, kToken, kNow);
        EXPECT_EQ(report.has_value(), c.accepted) << c.name;
    }
    // A token of 21 characters or fewer authenticates nothing.
    EXPECT_TRUE(parseReport(signedReport("time=" + std::to_string(kNow) + ":" + base, "1234567890123456789012"),
                            "1234567890123456789012", kNow));
    EXPECT_FALSE(parseReport(signedReport("time=" + std::to_string(kNow) + ":" + base, "123456789012345678901"),
                             "123456789012345678901", kNow));
    auto report = parseReport(good, kToken, kNow);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->pid, 4242);
    EXPECT_EQ(report->time, kNow);
}

TEST(ResumeReport, CommandRules) {
    const std::string head = "time=" + std::to_string(kNow) + ":pid=7";
    struct Case {
        const char* name;
        std::string fields;
        std::string command;  // empty: no command
    };
    std::string many = "argv=" + b64("claude");
    for (int i = 0; i < 63; ++i) many += "," + b64("x");
    std::string tooMany = many + "," + b64("x");
    std::string manyCommand = command({"", "claude"});
    for (int i = 0; i < 63; ++i) manyCommand += std::string("x") + '\0';
    const Case cases[] = {
        {"programOnly", ":argv=" + b64("claude"), command({"", "claude"})},
        {"withCwdAndArguments", ":cwd=" + b64("/work/a b") + ":argv=" + b64("/usr/bin/claude") + "," + b64("--resume") + "," + b64("x y"),
         command({"/work/a b", "/usr/bin/claude", "--resume", "x y"})},
        {"emptyLaterArgument", ":argv=" + b64("claude") + ",", command({"", "claude", ""})},
        {"sixtyFourArguments", ":" + many, manyCommand},
        {"sixtyFiveArguments", ":" + tooMany, std::string()},
        {"clear", ":argv=" + b64("claude") + ":clear=1", std::string()},
        {"noArgv", ":cwd=" + b64("/tmp"), std::string()},
        {"programStartsWithDash", ":argv=" + b64("-bash"), std::string()},
        {"relativePathProgram", ":argv=" + b64("bin/claude"), std::string()},
        {"emptyProgram", ":argv=," + b64("x"), std::string()},
        {"relativeCwd", ":cwd=" + b64("work") + ":argv=" + b64("claude"), std::string()},
        {"controlInArgument", ":argv=" + b64("claude") + "," + b64("a\nb"), std::string()},
        {"invalidUtf8", ":argv=" + b64("claude") + "," + b64("\xff"), std::string()},
        {"repeatedKey", ":argv=" + b64("claude") + ":argv=" + b64("codex"), std::string()},
        {"upperCaseKey", ":argv=" + b64("claude") + ":Extra=1", std::string()},
        {"badValueCharacter", ":argv=" + b64("claude") + ":extra=a;b", std::string()},
        {"emptyField", ":argv=" + b64("claude") + "::", std::string()},
        {"unknownKeyIsFine", ":argv=" + b64("claude") + ":extra=1", command({"", "claude"})},
        {"knownNeeds", ":argv=" + b64("claude") + ":need=pid,time,argv", command({"", "claude"})},
        {"unknownNeed", ":argv=" + b64("claude") + ":need=pid,future", std::string()},
    };
    for (const auto& c : cases) {
        auto report = parseReport(signedReport(head + c.fields), kToken, kNow);
        ASSERT_TRUE(report) << c.name << ": the report itself is good";
        EXPECT_EQ(report->command, c.command) << c.name;
    }
    // sixty-four arguments: the program and 63 more
    auto report = parseReport(signedReport(head + ":" + many), kToken, kNow);
    ASSERT_TRUE(report);
    auto parts = splitCommand(report->command);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->arguments.size(), 64u);
}

}  // namespace
}  // namespace nuvik::keeper::resume
