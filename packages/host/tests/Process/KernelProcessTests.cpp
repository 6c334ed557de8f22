#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <limits>

#include "Process/KernelProcess.hpp"
#include "Process/ProcStat.hpp"

namespace nuvik::host {
namespace {

TEST(ProcStat, ParsesFieldsAfterTheLastParenthesis) {
    const std::string tail = " 1 2 3 34817 9 0 0 0 0 0 0 0 0 20 0 1 0 123456 0 0";
    struct Case {
        std::string text;
        std::optional<ProcStat> expected;
    };
    const Case cases[] = {
        {"42 (zsh) S 7" + tail, ProcStat{42, 'S', 7, 1, 2, 3, 34817, 123456}},
        // A command name with spaces and parentheses of its own.
        {"42 (a) b) (c) T 7" + tail, ProcStat{42, 'T', 7, 1, 2, 3, 34817, 123456}},
        {"42 (x) S 7 1 2 3 -1\n", std::nullopt},
        {"42 x S 7" + tail, std::nullopt},
        {"abc (x) S 7" + tail, std::nullopt},
        {"42 (x) SS 7" + tail, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcStat::parse(c.text), c.expected) << c.text;
    // tpgid -1: no foreground group.
    EXPECT_EQ(ProcStat::parse("5 (sh) S 1 5 5 0 -1 0 0 0 0 0 0 0 0 0 0 20 0 1 0 77 0")->tpgid, -1);
}

TEST(KernelProcess, NoFactsForInvalidOrMissingProcesses) {
    for (const std::int32_t pid : {0, -5, std::numeric_limits<std::int32_t>::max()})
        EXPECT_EQ(KernelProcess::facts(pid), std::nullopt) << pid;
}

TEST(KernelProcess, FactsOfALiveChildAreStableAndMatchTheClock) {
    const auto before = std::chrono::system_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;) ::pause();
    }
    ASSERT_GT(child, 0);
    const auto after = std::chrono::system_clock::now();

    const auto first = KernelProcess::facts(child);
    const auto second = KernelProcess::facts(child);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->parent, ::getpid());
    EXPECT_LT(first->startMicros, 1'000'000u);
    const auto seconds = [](auto t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    // The boot time is whole seconds, so allow one second either way.
    EXPECT_GE(static_cast<std::int64_t>(first->startSeconds), seconds(before) - 1);
    EXPECT_LE(static_cast<std::int64_t>(first->startSeconds), seconds(after) + 1);

    const auto self = KernelProcess::facts(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parent, ::getppid());
    // This process started before its child.
    EXPECT_LE(std::pair(self->startSeconds, self->startMicros), std::pair(first->startSeconds, first->startMicros));

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(KernelProcess::facts(child), std::nullopt);
}

}  // namespace
}  // namespace nuvik::host
