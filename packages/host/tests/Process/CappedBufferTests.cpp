#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Process/CappedBuffer.hpp"
#include "Process/CommandRunner.hpp"

namespace nuvik::host {
namespace {

struct AppendCase {
    const char* label;
    std::size_t limit;
    std::vector<std::string> chunks;
    std::string kept;
    bool truncated;
};

TEST(CappedBufferTest, KeepsBytesUpToTheCapAndFlagsWhatIsDropped) {
    const std::vector<AppendCase> cases{
        {"exactly the limit", 6, {"abc", "def"}, "abcdef", false},
        {"chunk crossing the cap", 4, {"ab", "cdef"}, "abcd", true},
        {"chunk after the cap is full", 2, {"ab", "c"}, "ab", true},
        {"limit zero drops the first byte", 0, {"x"}, "", true},
        {"limit zero and no bytes", 0, {"", ""}, "", false},
        {"under the limit", 100, {"a", "", "b"}, "ab", false},
        {"binary bytes kept as they are", 3, {std::string("\0\xff", 2), std::string("\n\0", 2)},
         std::string("\0\xff\n", 3), true},
    };
    for (const auto& c : cases) {
        CappedBuffer buffer(c.limit);
        for (const auto& chunk : c.chunks) buffer.append(chunk);
        const auto snapshot = buffer.snapshot();
        EXPECT_EQ(snapshot.data, c.kept) << c.label;
        EXPECT_EQ(snapshot.truncated, c.truncated) << c.label;
        EXPECT_FALSE(snapshot.ended) << c.label;
    }
}

TEST(CappedBufferTest, EndIsRememberedBesideTheData) {
    CappedBuffer buffer(2);
    buffer.append("abc");
    buffer.markEnded();
    EXPECT_EQ(buffer.snapshot(), (CappedBuffer::Snapshot{"ab", true, true}));
}

TEST(LossyUTF8Test, ReplacesEachMaximalSubpartOnce) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC"},
        {"ab\xFF" "cd", "ab" + fffd + "cd"},
        // A cut sequence at the end is one subpart.
        {"x\xE2\x82", "x" + fffd},
        {"\xF0\x9F\x98" "A", fffd + "A"},
        // Lead bytes that can never start a sequence, overlongs and surrogates.
        {"\xC0\xAF", fffd + fffd},
        {"\xE0\x80\x80", fffd + fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"\xF5", fffd},
        // A bad continuation ends the subpart before it; the byte is read again.
        {"\xC2" "A", fffd + "A"},
        {"\xE2\x82" "\xE2\x82\xAC", fffd + "\xE2\x82\xAC"},
        {"\x80\xBF", fffd + fffd},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"", ""},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(lossyUTF8(bytes), text) << ::testing::PrintToString(bytes);
}

TEST(CommandResultTest, OkAndStdoutStringAndRunNames) {
    EXPECT_EQ(CommandResult::ok("caf\xC3\xA9"), (CommandResult{0, "caf\xC3\xA9", "", false}));
    CommandResult result;
    result.stdout_ = "a\xFF";
    EXPECT_EQ(result.stdoutString(), "a\xEF\xBF\xBD");

    const std::vector<std::pair<std::string, std::string>> names{
        {"/usr/bin/git", "git"}, {"/bin/ps", "ps"}, {"git", "git"}, {"/opt/tool/", "tool"}, {"/", "/"}, {"", ""}};
    for (const auto& [path, name] : names) EXPECT_EQ(commandName(path), name) << path;

    const auto error = CommandRunnerError::timedOut("git");
    EXPECT_TRUE(error.isTimedOut());
    EXPECT_EQ(error.name(), "git");
    EXPECT_NE(error, CommandRunnerError::launchFailed("git"));
}

}  // namespace
}  // namespace nuvik::host
