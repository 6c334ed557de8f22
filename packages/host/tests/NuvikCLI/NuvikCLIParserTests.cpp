#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "NuvikCLI/NuvikCLIParser.hpp"
#include "SSHTunnel/SSHTunnelRunner.hpp"
#include "nuvik/WireCoding.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host::NuvikCLI {
namespace {
using testing::TemporaryDirectory;

using Arguments = std::vector<std::string>;

BriefReader noBrief() {
    return [](const std::string& path) -> std::expected<std::string, ParseFailure> {
        ADD_FAILURE() << "the brief file " << path << " was read";
        return std::string();
    };
}

std::string refusal(const Arguments& arguments, const BriefReader& reader = noBrief()) {
    auto parsed = parse(arguments, reader);
    if (parsed) return "(parsed)";
    if (const auto* error = std::get_if<ParseError>(&parsed.error())) return error->message;
    return "(read error) " + std::get<ReadError>(parsed.error()).message;
}

StartCommand started(const Arguments& arguments, const BriefReader& reader = noBrief()) {
    auto parsed = parse(arguments, reader);
    EXPECT_TRUE(parsed) << refusal(arguments, reader);
    if (!parsed || !std::holds_alternative<StartCommand>(*parsed)) return {};
    return std::get<StartCommand>(*parsed);
}

TEST(NuvikCLIParser, RefusesEachMistakeWithItsOwnPhrase) {
    struct Case {
        Arguments arguments;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {{}, "missing command"},
             {{"LS"}, "unknown command LS"},
             {{"ls", "--json", "--json"}, "ls takes --json"},
             {{"ls", "-a"}, "ls takes --json"},
             {{"events", "--json", "--once", "--json"}, "give --json once"},
             {{"events", "--limit", "3", "--limit", "4"}, "use either --once or --limit"},
             {{"events", "--once", "--once"}, "use either --once or --limit"},
             {{"events", "--once", "--limit", "2"}, "use either --once or --limit"},
             {{"events", "--limit"}, "--limit needs a positive integer"},
             {{"events", "--limit", "0"}, "--limit needs a positive integer"},
             {{"events", "--limit", "-2"}, "--limit needs a positive integer"},
             {{"events", "--limit", "abc"}, "--limit needs a positive integer"},
             {{"events", "--limit", "99999999999999999999"}, "--limit needs a positive integer"},
             {{"events", "--follow"}, "unknown option --follow"},
             {{"targets"}, "targets takes one folder"},
             {{"targets", "a", "b"}, "targets takes one folder"},
             {{"attach"}, "attach takes one session id"},
             {{"attach", "a", "b"}, "attach takes one session id"},
             {{"start"}, "start needs a folder"},
             {{"start", "-x"}, "start needs a folder"},
             {{"start", ".", "--agent", "Claude"}, "unknown agent Claude"},
             {{"start", ".", "--agent", "claude", "--brief"}, "--brief needs a value"},
             // Pairs before the dangling option are applied first, and their errors win.
             {{"start", ".", "--agent", "gemini", "--brief"}, "unknown agent gemini"},
             {{"start", ".", "--brief", "hello", "--agent", "claude", "--brief-file", "notes.txt"}, "give the brief once"},
             {{"start", ".", "--brief", "", "--brief", "x", "--agent", "claude"}, "give the brief once"},
             {{"start", ".", "--parent", "a", "--parent", "b", "--agent", "codex"}, "give --parent once"},
             {{"start", ".", "--parent", "has space", "--agent", "codex"},
              "--parent must be 1-256 printable non-whitespace bytes"},
             {{"start", ".", "--parent", std::string(257, 'p'), "--agent", "codex"},
              "--parent must be 1-256 printable non-whitespace bytes"},
             {{"start", ".", "--model", "x"}, "unknown option --model"},
             {{"start", "."}, "start needs --agent claude, codex or opencode"},
             {{"ssh-tunnel", "me@box", "--bind", "0.0.0.0"}, "(from the tunnel)"},
         }) {
        std::string expected = c.message;
        if (expected == "(from the tunnel)") {
            auto tunnel = SSHTunnelRunner::parse({"me@box", "--bind", "0.0.0.0"});
            ASSERT_FALSE(tunnel);
            expected = tunnel.error().message();
        }
        EXPECT_EQ(refusal(c.arguments), expected) << ::testing::PrintToString(c.arguments);
    }
}

TEST(NuvikCLIParser, BuildsEachCommand) {
    EXPECT_EQ(*parse({"ls"}, noBrief()), Command(ListCommand{false}));
    EXPECT_EQ(*parse({"ls", "--json"}, noBrief()), Command(ListCommand{true}));
    EXPECT_EQ(*parse({"events", "--once"}, noBrief()), *parse({"events", "--limit", "1"}, noBrief()));
    EXPECT_EQ(*parse({"events", "--limit", "+5", "--json"}, noBrief()), Command(EventsCommand{true, 5}));
    EXPECT_EQ(*parse({"events"}, noBrief()), Command(EventsCommand{false, std::nullopt}));
    EXPECT_EQ(*parse({"attach", " tmux:s:%1 "}, noBrief()), Command(AttachCommand{" tmux:s:%1 "}));
    const auto tunnel = parse({"ssh-tunnel", "me@box", "--print"}, noBrief());
    ASSERT_TRUE(tunnel);
    EXPECT_TRUE(std::get<SSHTunnelCommand>(*tunnel).printOnly);
}

TEST(NuvikCLIParser, StandardisesFoldersAsText) {
    const std::string current = std::filesystem::current_path().string();
    EXPECT_EQ(folder("."), current);
    EXPECT_EQ(folder("/a//b/./c/../d/"), "/a/b/d");
    EXPECT_EQ(folder("/"), "/");
    EXPECT_EQ(folder("~/x"), current + "/~/x");
    EXPECT_EQ(*parse({"targets", "."}, noBrief()), Command(TargetsCommand{current}));
}

TEST(NuvikCLIParser, FillsTheStartRequest) {
    auto plain = started({"start", "/repo/", "--agent", "codex", "--agent", "claude"});
    EXPECT_EQ(plain.request.path, "/repo");
    EXPECT_EQ(plain.request.agent, StartAgent::claude);
    EXPECT_EQ(plain.request.brief, "");
    // Absent options stay out of the JSON.
    auto json = WireCoding::wireEncoder().encode(plain.request);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->find("newBranch"), std::string::npos);
    EXPECT_EQ(json->find("target"), std::string::npos);
    EXPECT_EQ(json->find("parentSessionId"), std::string::npos);
    EXPECT_NE(json->find("\"brief\":\"\""), std::string::npos);

    // The value is the next argument whatever it looks like.
    auto full = started({"start", "/r", "--branch", "--agent", "--agent", "opencode", "--target", "tmux:default",
                         "--parent", "tmux:s:%1", "--brief", "fix it"});
    EXPECT_EQ(full.request.newBranch, "--agent");
    EXPECT_EQ(full.request.agent, StartAgent::opencode);
    EXPECT_EQ(full.request.target, "tmux:default");
    EXPECT_EQ(full.request.parentSessionId, "tmux:s:%1");
    EXPECT_EQ(full.request.brief, "fix it");

    const auto second = started({"start", "/r", "--agent", "claude"});
    EXPECT_EQ(plain.request.requestId.size(), 40u);
    EXPECT_TRUE(plain.request.requestId.starts_with("cli-"));
    EXPECT_NE(plain.request.requestId, second.request.requestId);
    EXPECT_EQ(plain.request.requestId.find_first_of("ABCDEF"), std::string::npos);
}

TEST(NuvikCLIParser, ReadsBriefFilesOfAtMost64KiBOfUTF8) {
    TemporaryDirectory folder;
    auto write = [&](const std::string& name, const std::string& bytes) {
        const std::string path = folder.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    const std::string exact(maxBriefBytes - 2, 'a');
    const auto fits = write("fits", exact + "\xc3\xa9");
    const auto over = write("over", std::string(maxBriefBytes + 1, 'a'));
    const auto binary = write("binary", "caf\xc3");
    const auto empty = write("empty", "");

    EXPECT_EQ(started({"start", "/r", "--agent", "claude", "--brief-file", fits}, readBrief).request.brief,
              exact + "\xc3\xa9");
    EXPECT_EQ(started({"start", "/r", "--agent", "claude", "--brief-file", empty}, readBrief).request.brief, "");
    for (const auto& bad : {over, binary})
        EXPECT_EQ(refusal({"start", "/r", "--agent", "claude", "--brief-file", bad}, readBrief),
                  "the brief must be UTF-8 text of at most 64 KiB");
    // A file that cannot be opened is no grammar mistake.
    EXPECT_EQ(refusal({"start", "/r", "--agent", "claude", "--brief-file", folder.path() + "/missing"}, readBrief),
              "(read error) cannot read the brief file " + folder.path() + "/missing: No such file or directory");
}

}  // namespace
}  // namespace nuvik::host::NuvikCLI
