#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "SSHTunnel/SSHTunnelCommandLine.hpp"
#include "SSHTunnel/SSHTunnelRunner.hpp"
#include "Sources/SourceRegistration.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {
using testing::readFile;
using testing::writeScript;

namespace fs = std::filesystem;
using namespace SSHTunnelErrorCase;
using testing::TemporaryDirectory;
using V = std::vector<std::string>;

const V fixedOptions = {"-N", "-T", "-o", "ExitOnForwardFailure=yes", "-o", "ServerAliveInterval=30",
                        "-o", "ServerAliveCountMax=3", "-o", "ClearAllForwardings=yes", "-o", "ForwardAgent=no",
                        "-o", "ForwardX11=no"};

V expectedArguments(const std::string& forward, const V& middle, const std::string& destination) {
    V all = fixedOptions;
    all.push_back("-L");
    all.push_back(forward);
    all.insert(all.end(), middle.begin(), middle.end());
    all.push_back("--");
    all.push_back(destination);
    return all;
}

struct ParsedCase {
    const char* name;
    V arguments;
    V sshArguments;
    bool printOnly;
};

TEST(SSHTunnelRunner, ParsesValidArgumentLists) {
    const std::string defaults = "127.0.0.1:47800:127.0.0.1:47800";
    const std::vector<ParsedCase> cases = {
        {"a bare host", {"mac-mini"}, expectedArguments(defaults, {}, "mac-mini"), false},
        {"user and host", {"dev_1.x-y@build-box.local"}, expectedArguments(defaults, {}, "dev_1.x-y@build-box.local"),
         false},
        {"IPv6 without brackets", {"fe80::1"}, expectedArguments(defaults, {}, "fe80::1"), false},
        {"every option, after the destination",
         {"me@host", "--local-port", "5000", "--remote-port", "+6000", "--ssh-port", "2222", "--identity",
          "/home/me/.ssh/id_ed25519", "--bind", "127.0.0.1", "--print"},
         expectedArguments("127.0.0.1:5000:127.0.0.1:6000", {"-p", "2222", "-i", "/home/me/.ssh/id_ed25519"},
                           "me@host"),
         true},
        {"a repeated option keeps its last value",
         {"--local-port", "1", "--local-port", "65535", "host"},
         expectedArguments("127.0.0.1:65535:127.0.0.1:47800", {}, "host"),
         false},
        {"253 characters", {std::string(253, 'a')}, expectedArguments(defaults, {}, std::string(253, 'a')), false},
        {"an identity path of 512 characters",
         {"host", "--identity", "/" + std::string(511, 'k')},
         expectedArguments(defaults, {"-i", "/" + std::string(511, 'k')}, "host"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = SSHTunnelRunner::parse(c.arguments);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
        EXPECT_EQ(parsed->spec.arguments(), c.sshArguments);
        EXPECT_EQ(parsed->printOnly, c.printOnly);
        EXPECT_EQ(NuvikCommandLine::parseSSHTunnel(c.arguments), parsed);
    }
}

struct RefusedCase {
    V arguments;
    std::string message;
};

TEST(SSHTunnelRunner, RefusesArgumentListsWithExactMessages) {
    const std::string destinationAdvice = ". Use <host> or <user@host> without spaces, control or shell characters.";
    auto badDestination = [&](const std::string& d) { return "Invalid SSH destination " + d + destinationAdvice; };
    const std::vector<RefusedCase> cases = {
        {{}, badDestination("")},
        {{"--print"}, badDestination("")},
        {{std::string(254, 'a')}, badDestination(std::string(254, 'a'))},
        {{"--", "host"}, "Unknown ssh-tunnel option --."},
        {{"-oProxyCommand=touch /tmp/x"}, "Unknown ssh-tunnel option -oProxyCommand=touch /tmp/x."},
        {{"host", "-v"}, "Unknown ssh-tunnel option -v."},
        {{"host", "other"}, "Unknown ssh-tunnel option other."},
        {{"my host"}, badDestination("my host")},
        {{"host;rm"}, badDestination("host;rm")},
        {{"host`id`"}, badDestination("host`id`")},
        {{"host$(id)"}, badDestination("host$(id)")},
        {{"a@b@c"}, badDestination("a@b@c")},
        {{"@host"}, badDestination("@host")},
        {{"me@"}, badDestination("me@")},
        {{"me@-host"}, badDestination("me@-host")},
        {{"-me@host"}, "Unknown ssh-tunnel option -me@host."},
        {{".host"}, badDestination(".host")},
        {{"host."}, badDestination("host.")},
        {{"a..b"}, badDestination("a..b")},
        {{"m+e@host"}, badDestination("m+e@host")},
        {{"m\xc3\xa9@host"}, badDestination("m\xc3\xa9@host")},
        {{"h\x01st"}, badDestination("h\x01st")},
        {{"h\xc2\x85st"}, badDestination("h\xc2\x85st")},
        {{"host", "--bind", "0.0.0.0"}, "Refusing non-loopback local bind 0.0.0.0. Only 127.0.0.1 is allowed."},
        {{"host", "--bind", "localhost"}, "Refusing non-loopback local bind localhost. Only 127.0.0.1 is allowed."},
        {{"host", "--local-port", "0"}, "Invalid local port 0. Ports must be between 1 and 65535."},
        {{"host", "--local-port", "70000"}, "Invalid local port 70000. Ports must be between 1 and 65535."},
        {{"host", "--local-port", "abc"}, "Invalid --local-port -1. Ports must be between 1 and 65535."},
        {{"host", "--remote-port", "-5"}, "Invalid remote port -5. Ports must be between 1 and 65535."},
        {{"host", "--remote-port", "99999999999999999999"},
         "Invalid --remote-port -1. Ports must be between 1 and 65535."},
        {{"host", "--ssh-port", "65536"}, "Invalid SSH port 65536. Ports must be between 1 and 65535."},
        {{"host", "--ssh-port", "+"}, "Invalid --ssh-port -1. Ports must be between 1 and 65535."},
        {{"host", "--ssh-port", " 22"}, "Invalid --ssh-port -1. Ports must be between 1 and 65535."},
        {{"host", "--ssh-port"}, "--ssh-port needs a value."},
        {{"host", "--identity"}, "--identity needs a value."},
        {{"host", "--bind"}, "--bind needs a value."},
        {{"host", "--identity", "~/.ssh/id"}, "Invalid identity file path ~/.ssh/id."},
        {{"host", "--identity", "-oProxyCommand=x"}, "Invalid identity file path -oProxyCommand=x."},
        {{"host", "--identity", "/k/" + std::string(510, 'k')},
         "Invalid identity file path /k/" + std::string(510, 'k') + "."},
        {{"host", "--identity", ""}, "Invalid identity file path ."},
        {{"host", "--identity", "/a b"}, "Invalid identity file path /a b."},
        // Checked in order: the destination before the ports and the bind.
        {{"bad host", "--local-port", "0", "--bind", "0.0.0.0"}, badDestination("bad host")},
        {{"host", "--remote-port", "0", "--local-port", "0"}, "Invalid local port 0. Ports must be between 1 and 65535."},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        auto parsed = SSHTunnelRunner::parse(c.arguments);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().message(), c.message);
    }
}

TEST(SSHTunnelRunner, ReportsErrorCasesWithTheirPayloads) {
    EXPECT_EQ(SSHTunnelRunner::parse({"host", "--local-port", "x"}).error(),
              SSHTunnelError(invalidPort{"--local-port", -1}));
    EXPECT_EQ(SSHTunnelRunner::parse({"host", "--ssh-port", "0"}).error(), SSHTunnelError(invalidPort{"SSH port", 0}));
    EXPECT_EQ(SSHTunnelRunner::parse({"a", "b"}).error(), SSHTunnelError(unknownOption{"b"}));
    EXPECT_EQ(SSHTunnelError(sshUnavailable{}).message(), "ssh executable not found at /usr/bin/ssh or on PATH.");
    // Built directly, a destination that ssh would read as an option is refused too.
    EXPECT_EQ(SSHTunnelSpec::make("-oProxyCommand=x", 1, 1, "127.0.0.1", std::nullopt, std::nullopt).error(),
              SSHTunnelError(invalidDestination{"-oProxyCommand=x"}));
    EXPECT_FALSE(SSHTunnelSpec::isValidDestination("-host"));
    EXPECT_FALSE(SSHTunnelSpec::isValidDestination("me@host@x"));
    EXPECT_TRUE(SSHTunnelSpec::isValidDestination("me@2001:db8::1"));
}

TEST(SSHTunnelRunner, PrintOnlyWritesOneLineAndStartsNothing) {
    auto command = SSHTunnelRunner::parse({"--print", "me@mac", "--ssh-port", "2200"});
    ASSERT_TRUE(command.has_value());
    V lines;
    bool looked = false, launched = false;
    auto status = SSHTunnelRunner::run(
        *command, [&](std::string_view line) { lines.emplace_back(line); },
        [&]() -> std::optional<fs::path> {
            looked = true;
            return std::nullopt;
        },
        [&](const fs::path&, const V&) -> std::expected<int, SSHLaunchError> {
            launched = true;
            return 0;
        });
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(looked);
    EXPECT_FALSE(launched);
    EXPECT_EQ(lines, V{"ssh -N -T -o ExitOnForwardFailure=yes -o ServerAliveInterval=30 -o ServerAliveCountMax=3 "
                       "-o ClearAllForwardings=yes -o ForwardAgent=no -o ForwardX11=no "
                       "-L 127.0.0.1:47800:127.0.0.1:47800 -p 2200 -- me@mac"});

    // The command-line entry point: no process is started, so no ssh is needed.
    V entryLines;
    auto entry = NuvikCommandLine::runSSHTunnel({"host", "--print"},
                                                [&](std::string_view line) { entryLines.emplace_back(line); });
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(*entry, 0);
    ASSERT_EQ(entryLines.size(), 1u);
    EXPECT_TRUE(entryLines[0].starts_with("ssh -N -T "));
    EXPECT_TRUE(entryLines[0].ends_with(" -- host"));

    auto refused = NuvikCommandLine::runSSHTunnel({"host", "--bind", "::"}, [](std::string_view) {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Refusing non-loopback local bind ::. Only 127.0.0.1 is allowed.");
}

TEST(SSHTunnelRunner, FindsSSHAtThePreferredPathOrInTheToolFolders) {
    TemporaryDirectory first, second;
    fs::path preferred = fs::path(first.path()) / "preferred-ssh";
    fs::path inSecond = fs::path(second.path()) / "ssh";
    writeScript(inSecond, "exit 0\n");
    const V none;
    EXPECT_EQ(SSHTunnelRunner::findSSH(preferred, {first.path(), second.path()}), inSecond);
    std::ofstream(preferred) << "not executable";
    EXPECT_EQ(SSHTunnelRunner::findSSH(preferred, {first.path(), second.path()}), inSecond);
    ::chmod(preferred.c_str(), 0700);
    EXPECT_EQ(SSHTunnelRunner::findSSH(preferred, {second.path()}), preferred);
    EXPECT_EQ(SSHTunnelRunner::findSSH(fs::path(first.path()) / "absent", {first.path()}), std::nullopt);
}

TEST(SSHTunnelRunner, RunsTheFoundSSHWithTheFixedArgumentsAndGivesItsStatus) {
    TemporaryDirectory tools;
    fs::path record = fs::path(tools.path()) / "arguments";
    writeScript(fs::path(tools.path()) / "ssh",
                "printf '%s\\n' \"$0\" \"$@\" > '" + record.string() + "'\nexit 7\n");
    auto command = SSHTunnelRunner::parse({"me@mac", "--identity", "/keys/id a"});
    ASSERT_FALSE(command.has_value());  // a blank is refused before anything runs
    command = SSHTunnelRunner::parse({"me@mac", "--remote-port", "47801", "--identity", "/keys/id_rsa"});
    ASSERT_TRUE(command.has_value());

    V printed;
    auto status = SSHTunnelRunner::run(
        *command, [&](std::string_view line) { printed.emplace_back(line); },
        [&] { return ExecutableLocator::find("ssh", {tools.path()}); });
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_EQ(*status, 7);
    EXPECT_TRUE(printed.empty());
    std::string expected = (fs::path(tools.path()) / "ssh").string() + "\n";
    for (const auto& a : command->spec.arguments()) expected += a + "\n";
    EXPECT_EQ(readFile(record), expected);
    EXPECT_NE(expected.find("-L\n127.0.0.1:47800:127.0.0.1:47801\n-i\n/keys/id_rsa\n--\nme@mac\n"), std::string::npos);
}

TEST(SSHTunnelRunner, MissingOrUnstartableSSHIsAnError) {
    auto command = SSHTunnelRunner::parse({"host"});
    ASSERT_TRUE(command.has_value());
    auto unavailable = SSHTunnelRunner::run(*command, [](std::string_view) {}, [] { return std::optional<fs::path>(); });
    ASSERT_FALSE(unavailable.has_value());
    EXPECT_EQ(unavailable.error().message(), "ssh executable not found at /usr/bin/ssh or on PATH.");

    TemporaryDirectory tools;
    fs::path broken = fs::path(tools.path()) / "ssh";
    std::ofstream(broken) << "not a program";
    ::chmod(broken.c_str(), 0600);
    auto failed = SSHTunnelRunner::runProcess(broken, {"-N"});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().path, broken);
    EXPECT_EQ(failed.error().code, std::errc::permission_denied);
}

TEST(SSHTunnelRunner, AChildEndedBySignalGivesTheShellStyleStatus) {
    TemporaryDirectory tools;
    fs::path script = fs::path(tools.path()) / "ssh";
    writeScript(script, "kill -TERM $$\n");
    auto status = SSHTunnelRunner::runProcess(script, {});
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 128 + SIGTERM);
}

}  // namespace
}  // namespace nuvik::host
