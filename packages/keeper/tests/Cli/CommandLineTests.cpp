#include <gtest/gtest.h>

#include "Cli/CommandLine.hpp"

namespace nuvik::keeper {
namespace {

using Form = Invocation::Form;

std::vector<std::string> args(std::initializer_list<std::string> rest) {
    std::vector<std::string> all{"nuvik-keeper"};
    all.insert(all.end(), rest);
    return all;
}

TEST(CommandLine, FormsAndModes) {
    struct Case {
        std::vector<std::string> argv;
        Form form;
        ViewerMode mode;
    };
    const Case cases[] = {
        {args({}), Form::fixture, ViewerMode::fixture},
        {args({"--shell"}), Form::shell, ViewerMode::shell},
        {args({"--managed-shell"}), Form::managedPlain, ViewerMode::managed},
        {args({"--managed-shell", "--size-control"}), Form::managedPlain, ViewerMode::sizeControlled},
        {args({"--managed-shell", "/bin/bash", "/w"}), Form::managedDirectory, ViewerMode::managed},
        {args({"--managed-shell", "/bin/bash", "/w", "--", "/bin/true"}), Form::managedCommand, ViewerMode::managed},
        {args({"--resume", "/w", "/bin/x", "x"}), Form::resume, ViewerMode::managed},
        {args({"--read-history", "12"}), Form::readHistory, ViewerMode::fixture},
        {args({"--verify-peer"}), Form::verifyPeer, ViewerMode::fixture},
    };
    for (const auto& c : cases) {
        auto parsed = parseCommandLine(c.argv);
        ASSERT_TRUE(parsed) << c.argv.size();
        EXPECT_EQ(parsed->form, c.form) << c.argv.size();
        EXPECT_EQ(parsed->mode, c.mode) << c.argv.size();
    }
    auto command = parseCommandLine(args({"--managed-shell", "/bin/zsh", "/w", "--", "/bin/echo", "a", "--"}));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->shell, "/bin/zsh");
    EXPECT_EQ(command->directory, "/w");
    EXPECT_EQ(command->arguments, (std::vector<std::string>{"/bin/echo", "a", "--"}));
    auto resume = parseCommandLine(args({"--resume", "/w", "/bin/x", "argv0", "--", "b"}));
    ASSERT_TRUE(resume);
    EXPECT_EQ(resume->executable, "/bin/x");
    EXPECT_EQ(resume->arguments, (std::vector<std::string>{"argv0", "--", "b"}));
}

TEST(CommandLine, ArgumentCountLimits) {
    std::vector<std::string> managed = args({"--managed-shell", "/bin/bash", "/w", "--"});
    while (managed.size() < 69) managed.push_back("/bin/true");
    EXPECT_TRUE(parseCommandLine(managed));
    managed.push_back("x");
    EXPECT_FALSE(parseCommandLine(managed));  // 70 arguments

    std::vector<std::string> resume = args({"--resume", "/w", "/bin/x"});
    while (resume.size() < 68) resume.push_back("a");
    EXPECT_TRUE(parseCommandLine(resume));
    resume.push_back("a");
    EXPECT_FALSE(parseCommandLine(resume));

    EXPECT_FALSE(parseCommandLine(args({"--managed-shell", "/bin/bash", "/w", "--"})));  // five arguments
    EXPECT_FALSE(parseCommandLine(args({"--managed-shell", "/bin/bash", "/w", "-x", "/bin/true"})));
    EXPECT_FALSE(parseCommandLine(args({"--resume", "/w", "/bin/x"})));
    EXPECT_FALSE(parseCommandLine(args({"--shell", "extra"})));
    EXPECT_FALSE(parseCommandLine(args({"--size-control"})));
}

TEST(CommandLine, RezozePid) {
    EXPECT_EQ(parseRezozePid("123"), 123);
    EXPECT_EQ(parseRezozePid("+1_000"), 1000);
    EXPECT_EQ(parseRezozePid("-5"), -5);
    EXPECT_EQ(parseRezozePid("2147483647"), 2147483647L);
    EXPECT_EQ(parseRezozePid("-2147483648"), -2147483648L);
    for (const char* bad : {"", "abc", "+", "2147483648", "1__0", "_1", "1_", "12a", " 1"})
        EXPECT_FALSE(parseRezozePid(bad)) << bad;
}

TEST(CommandLine, UsageTextIsOneLineOfTheCommandAndOneOfHistory) {
    EXPECT_EQ(kUsageText.size(), 210u);
    EXPECT_TRUE(kUsageText.starts_with("usage: tevra [--shell | --managed-shell"));
    EXPECT_TRUE(kUsageText.ends_with("(with NUVIK_REZOZE_HISTORY_ROOT)\n"));
}

}  // namespace
}  // namespace nuvik::keeper
