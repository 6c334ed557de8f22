#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Codex/CodexFixtures.hpp"
#include "Codex/CodexProcess.hpp"
#include "Codex/CodexTerminalProcess.hpp"

namespace nuvik::host {
namespace {

const std::string threadA = "0199a0b1-2c3d-7e4f-8a9b-0c1d2e3f4a5b";

TEST(CodexResumeID, ReadsResumeCommandLines) {
    struct Case {
        std::optional<std::string> commandLine;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"codex resume 0199A0B1-2C3D-7E4F-8A9B-0C1D2E3F4A5B", threadA},
        {"/usr/local/bin/codex  resume  " + threadA, threadA},
        {"node /usr/lib/node_modules/@openai/codex/bin/codex.js --no-daemon resume " + threadA, threadA},
        {"bun /opt/codex/bin/codex resume " + threadA + " --model o3", threadA},
        {"codex --model o3 resume " + threadA, std::nullopt},
        {"codex resume --last", std::nullopt},
        {"codex resume", std::nullopt},
        {"codex", std::nullopt},
        {"claude resume " + threadA, std::nullopt},
        {"node /srv/other.js resume " + threadA, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodexProcess::resumeID(c.commandLine), c.expected) << c.commandLine.value_or("(none)");
}

TEST(CodexClaimedThreads, KnownWritersOutrankTheResumedThread) {
    CodexProcess process{7, "/w", testing::at("2026-01-02T10:00:00Z"), threadA};
    EXPECT_EQ(process.claimedThreads(nullptr), (std::set<std::string>{threadA}));
    const std::set<std::string> none;
    EXPECT_EQ(process.claimedThreads(&none), std::set<std::string>{});
    const std::set<std::string> writers{"/b/sessions/rollout-x-" + std::string("11111111-2222-3333-4444-555555555555") +
                                            ".jsonl",
                                        "/b/notes.txt"};
    EXPECT_EQ(process.claimedThreads(&writers), (std::set<std::string>{"11111111-2222-3333-4444-555555555555"}));
    process.resumedThreadID.reset();
    EXPECT_FALSE(process.claimedThreads(nullptr).has_value());
}

TEST(CodexOpenFileFields, OnlyWritableRegularRollouts) {
    using namespace std::string_literals;
    const std::string fields =
        "p100\0"s
        "f3\0tREG\0aw\0n/s/rollout-a.jsonl\0"s
        "f4\0tREG\0ar\0n/s/rollout-read.jsonl\0"s
        "f5\0tREG\0au\0n/s/notes.jsonl\0"s
        "f6\0tREG\0au\0n/s/rollout-b.json\0"s
        "f7\0tDIR\0au\0n/s/rollout-dir.jsonl\0"s
        "f8\0\n\ntREG\0\nau\0\nn/s/rollout-c.jsonl\0"s
        "f9\0tREG\0ax\0n/s/rollout-x.jsonl\0"s
        "p200\0f3\0tREG\0aw\0n/s/rollout-a.jsonl\0"s
        "pNaN\0f3\0tREG\0aw\0n/s/rollout-lost.jsonl\0"s
        "p300\0f1\0tREG\0ar\0n/s/rollout-r.jsonl\0"s
        "p400\0f1\0tREG\0aw\0n/s/rollout-\xff.jsonl\0"s;
    const auto paths = CodexTerminalProcess::paths(fields);
    EXPECT_EQ(paths, (CodexTerminalProcess::WritablePaths{
                         {100, {"/s/rollout-a.jsonl", "/s/rollout-c.jsonl"}},
                         {200, {"/s/rollout-a.jsonl"}},
                     }));
}

// A real process holding files open as Codex does: its rollout for
// appending, another rollout read-only.
TEST(CodexOpenFiles, ReadsALiveProcessesDescriptors) {
    testing::TemporaryDirectory folder;
    const auto written = std::filesystem::path(folder.path()) / ("rollout-2026-01-02T10-00-00-" + threadA + ".jsonl");
    const auto read = std::filesystem::path(folder.path()) / "rollout-2026-01-02T09-00-00-read.jsonl";
    testing::writeBytes(written, "{}\n");
    testing::writeBytes(read, "{}\n");

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        const int w = ::open(written.c_str(), O_WRONLY | O_APPEND);
        const int r = ::open(read.c_str(), O_RDONLY);
        (void)::write(ready[1], w >= 0 && r >= 0 ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');

    const pid_t gone = 9'999'999;  // beyond the kernel's pid range: never a live process
    const auto paths = CodexTerminalProcess::writableRollouts({child, gone, ::getpid()});
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(*paths, (CodexTerminalProcess::WritablePaths{{child, {written.string()}}}));

    // After the process is gone its entry is simply missing.
    const auto after = CodexTerminalProcess::writableRollouts({child});
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->empty());
    EXPECT_FALSE(CodexTerminalProcess::writableRollouts({child}, "/nonexistent-proc").has_value());
}

}  // namespace
}  // namespace nuvik::host
