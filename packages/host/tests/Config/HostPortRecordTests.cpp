#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Config/HostConfig.hpp"
#include "Config/HostPortRecord.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

using testing::TemporaryDirectory;

TEST(HostPortRecord, WritesOwnerOnlyAndReadsBack) {
    TemporaryDirectory dir;
    ASSERT_TRUE(HostPortRecord::write(47800, 1234, dir.path()));
    std::ifstream in(dir.path() + "/listening-port");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "1234 47800\n");
    struct stat st{};
    ASSERT_EQ(::stat((dir.path() + "/listening-port").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(HostPortRecord::read(dir.path()), (HostPortRecord::Entry{1234, 47800}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary file left
}

TEST(HostPortRecord, ReadsOnlyWellFormedRecords) {
    TemporaryDirectory dir;
    EXPECT_FALSE(HostPortRecord::read(dir.path()));  // missing
    const std::vector<std::pair<std::string, std::optional<HostPortRecord::Entry>>> cases = {
        {"12\n80\n", HostPortRecord::Entry{12, 80}},
        {"12   80", HostPortRecord::Entry{12, 80}},
        {"12\t80\r\n", HostPortRecord::Entry{12, 80}},
        {"12 80 extra", std::nullopt},
        {"12", std::nullopt},
        {"12 0", std::nullopt},
        {"12 65536", std::nullopt},
        {"0 80", std::nullopt},
        {"-5 80", std::nullopt},
        {"2147483648 80", std::nullopt},
        {"x 80", std::nullopt},
        {"12 8x", std::nullopt},
        {"12 80" + std::string(59, ' '), HostPortRecord::Entry{12, 80}},  // 64 bytes
        {"12 80" + std::string(60, ' '), std::nullopt},                   // 65 bytes
        {"12 \xff" "80", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        std::ofstream(dir.path() + "/listening-port", std::ios::trunc | std::ios::binary) << text;
        EXPECT_EQ(HostPortRecord::read(dir.path()), expected) << "'" << text << "'";
    }
}

TEST(HostPortRecord, LoopbackPortIsFreeSeesAListener) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    EXPECT_FALSE(HostPortRecord::loopbackPortIsFree(port));
    ::close(fd);
    EXPECT_TRUE(HostPortRecord::loopbackPortIsFree(port));
    EXPECT_TRUE(HostPortRecord::loopbackPortIsFree(0));
}

TEST(BundledHelper, PlacementInsideTheApplicationFolders) {
    TemporaryDirectory dir;
    auto makeApp = [&](const std::string& outer, const std::string& inner, std::optional<std::string> identifier) {
        auto contents = std::filesystem::path(dir.path()) / outer / "Contents";
        auto macos = contents / "Helpers" / inner / "Contents" / "MacOS";
        std::filesystem::create_directories(macos);
        if (identifier)
            std::ofstream(contents / "Info.plist")
                << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n  <key>CFBundleIdentifier</key>\n"
                   "  <string>" << *identifier << "</string>\n</dict>\n</plist>\n";
        return macos / "nuvik-host";
    };
    auto good = makeApp("Nuvik.app", "NuvikHost.app", "com.corvane.dadovedov");
    EXPECT_EQ(BundledHelper::placement(good), BundledHelper::Placement(BundledHelper::InsideApp{"com.corvane.dadovedov"}));
    auto support = std::filesystem::path("/support");
    EXPECT_EQ(*BundledHelper::dataDirectory(good, support), support / "com.corvane.dadovedov" / "Host");

    EXPECT_EQ(BundledHelper::placement(makeApp("Other.app", "Helper.app", "a.b")),
              BundledHelper::Placement(BundledHelper::Standalone{}));
    EXPECT_EQ(BundledHelper::placement(makeApp("Plain", "NuvikHost.app", "a.b")),
              BundledHelper::Placement(BundledHelper::Standalone{}));
    EXPECT_EQ(BundledHelper::placement(std::filesystem::path(dir.path()) / "MacOS" / "nuvik-host"),
              BundledHelper::Placement(BundledHelper::Standalone{}));
    EXPECT_EQ(BundledHelper::placement(makeApp("NoPlist.app", "NuvikHost.app", std::nullopt)),
              BundledHelper::Placement(BundledHelper::Unidentified{}));
    auto bad = makeApp("Bad.app", "NuvikHost.app", "nodot");
    EXPECT_FALSE(BundledHelper::dataDirectory(bad, support));

    // The load refuses to guess a data directory for such a host.
    Environment env{{"HOME", dir.path()}};
    auto config = HostConfig::load(env, LocalHostNames{}, bad, [](const std::filesystem::path&) { return false; });
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message, BundledHelper::unidentifiedMessage);
    EXPECT_FALSE(BundledHelper::dataDirectory(std::nullopt, support).value());
}

TEST(BundledHelper, BundleIdentifierForm) {
    for (std::string_view ok : {"a.b", "com.corvane.nuvik", "a-b.c9"}) EXPECT_TRUE(BundledHelper::isBundleIdentifier(ok)) << ok;
    for (std::string_view bad : {"ab", "nodot", ".a.b", "a.b.", "a..b", "a b.c", "a_b.c"})
        EXPECT_FALSE(BundledHelper::isBundleIdentifier(bad)) << bad;
    EXPECT_TRUE(BundledHelper::isBundleIdentifier("a." + std::string(153, 'b')));
    EXPECT_FALSE(BundledHelper::isBundleIdentifier("a." + std::string(154, 'b')));
}

}  // namespace
}  // namespace nuvik::host
