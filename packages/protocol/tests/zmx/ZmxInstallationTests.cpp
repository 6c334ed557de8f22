#include <gtest/gtest.h>

#include "nuvik/zmx/ZmxInstallation.hpp"

namespace nuvik::test {
namespace {

using ABI = ZmxInstallation::ABI;

TEST(ZmxInstallation, ParsesSupportedVersionsAndSocketDirectory) {
    struct Case {
        const char* name;
        std::string output;
        ABI abi;
    } cases[] = {
        {"1.0.2", "zmx\t1.0.2\nsocket_dir\t/tmp/zmx-501\n", ABI::version1},
        {"1.0.0", "zmx\t1.0.0\nsocket_dir\t/tmp/zmx-501\n", ABI::version1},
        {"1.0.1", "zmx\t1.0.1\nsocket_dir\t/tmp/zmx-501\n", ABI::version1},
        {"0.8.1", "zmx\t0.8.1\nsocket_dir\t/tmp/zmx-501\n", ABI::packed081},
        {"reversed order", "socket_dir\t/tmp/zmx-501\nzmx\t1.0.2\n", ABI::version1},
        {"other lines around", "build\tdebug\nzmx\t1.0.2\n\nother\tx\ty\nsocket_dir\t/tmp/zmx-501\ntail\n", ABI::version1},
        {"no final line feed", "zmx\t1.0.2\nsocket_dir\t/tmp/zmx-501", ABI::version1},
        {"runs of tabs", "\tzmx\t\t1.0.2\t\nsocket_dir\t\t\t/tmp/zmx-501\n", ABI::version1},
    };
    for (const auto& c : cases) {
        auto installation = ZmxInstallation::make("/usr/local/bin/zmx", c.output);
        ASSERT_TRUE(installation) << c.name;
        EXPECT_EQ(installation->abi, c.abi) << c.name;
        EXPECT_EQ(installation->executable, "/usr/local/bin/zmx") << c.name;
        EXPECT_EQ(installation->directory, std::filesystem::path("/tmp/zmx-501")) << c.name;
    }
}

TEST(ZmxInstallation, RefusesEveryOtherOutput) {
    const std::string dir = "socket_dir\t/tmp/zmx\n";
    struct Case {
        const char* name;
        std::string output;
    } cases[] = {
        {"empty", ""},
        {"no zmx line", dir},
        {"two zmx lines", "zmx\t1.0.2\nzmx\t1.0.2\n" + dir},
        {"zmx without version", "zmx\n" + dir},
        {"space instead of tab", "zmx 1.0.2\n" + dir},
        {"third field", "zmx\t1.0.2\t2026-01-01\n" + dir},
        {"later patch", "zmx\t1.0.3\n" + dir},
        {"leading letter", "zmx\tv1.0.2\n" + dir},
        {"suffix", "zmx\t1.0.2-beta\n" + dir},
        {"two parts", "zmx\t1.0\n" + dir},
        {"capitalised name", "ZMX\t1.0.2\n" + dir},
        {"no socket_dir", "zmx\t1.0.2\n"},
        {"two socket_dir lines, same value", "zmx\t1.0.2\n" + dir + dir},
        {"socket_dir without value", "zmx\t1.0.2\nsocket_dir\n"},
        {"socket_dir with extra field", "zmx\t1.0.2\nsocket_dir\t/tmp/zmx\tx\n"},
        {"relative socket_dir", "zmx\t1.0.2\nsocket_dir\ttmp/zmx\n"},
        {"home-relative socket_dir", "zmx\t1.0.2\nsocket_dir\t~/zmx\n"},
        {"carriage returns", "zmx\t1.0.2\r\nsocket_dir\t/tmp/zmx\r\n"},
    };
    for (const auto& c : cases) EXPECT_FALSE(ZmxInstallation::make("/bin/zmx", c.output)) << c.name;
}

TEST(ZmxInstallation, EqualityCoversEveryField) {
    auto a = ZmxInstallation::make("/bin/zmx", "zmx\t1.0.2\nsocket_dir\t/tmp/zmx\n");
    auto b = ZmxInstallation::make("/bin/zmx", "zmx\t0.8.1\nsocket_dir\t/tmp/zmx\n");
    auto c = ZmxInstallation::make("/bin/zmx", "zmx\t1.0.0\nsocket_dir\t/tmp/zmx\n");
    auto d = ZmxInstallation::make("/opt/zmx", "zmx\t1.0.0\nsocket_dir\t/tmp/zmx\n");
    ASSERT_TRUE(a && b && c && d);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(*a, *c);
    EXPECT_NE(*c, *d);
}

TEST(ZmxInstallation, CandidatesAndConstants) {
    auto candidates = ZmxInstallation::candidates("/Users/a");
    EXPECT_EQ(candidates, (std::vector<std::string>{"/Users/a/.local/bin/zmx", "/opt/homebrew/bin/zmx",
                                                     "/usr/local/bin/zmx",
                                                     "/Applications/supacode.app/Contents/Resources/zmx/zmx"}));
    EXPECT_EQ(ZmxInstallation::candidates("/home/b/").size(), 4u);
    EXPECT_EQ(ZmxInstallation::candidates("/home/b/").front(), "/home/b/.local/bin/zmx");
    EXPECT_EQ(ZmxInstallation::supportedVersions, "0.8.1 or 1.0.0\xE2\x80\x93" "1.0.2");
    EXPECT_EQ(ZmxInstallation::supportedVersions.size(), 22u);
}

}  // namespace
}  // namespace nuvik::test
