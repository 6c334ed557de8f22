// Resume reports from the hook command: the datagram, the transcript checks,
// and the whole capture into a real datagram socket standing in for a pane.
#include <cstring>
#include <fstream>

#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Claude/ClaudeParsers.hpp"
#include "Hooks/JSONValue.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Rezoze/RezozeHookResume.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;

const std::string uuid = "0b5e6a44-1f0e-4f57-9d8b-3c1f0f6a9a10";
const std::string token = "0123456789abcdef0123456789abcdef";

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/rzh-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// A datagram socket in place of a keeper's "resume.sock".
struct Inbox {
    explicit Inbox(const fs::path& path) : socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound = ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    std::optional<std::string> next() {
        char buffer[8192];
        const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    FileDescriptor socket;
    bool bound = false;
};

std::string decoded(std::string_view base64) {
    auto data = Base64::decode(base64);
    return data ? data->toString() : std::string("<invalid>");
}

std::map<std::string, std::string> fields(const std::string& datagram) {
    std::map<std::string, std::string> found;
    std::string_view rest = datagram;
    while (!rest.empty()) {
        auto colon = rest.find(':');
        auto field = rest.substr(0, colon);
        auto equals = field.find('=');
        found[std::string(field.substr(0, equals))] = std::string(field.substr(equals + 1));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return found;
}

TEST(RezozeHookResumeTest, ReportCarriesTheCommandAndAMacOverBodyAndToken) {
    const std::vector<std::string> argv = {"/usr/bin/claude", "--resume", uuid};
    const std::string datagram = RezozeHookResume::report(4242, 1'700'000'000, token, "/work/é", argv);
    const auto mac = datagram.rfind(":mac=");
    ASSERT_EQ(mac, datagram.size() - 69);
    EXPECT_TRUE(datagram.starts_with("pid=4242:time=1700000000:argv="));
    EXPECT_EQ(datagram.substr(mac + 5).find_first_not_of("0123456789abcdef"), std::string::npos);
    auto parts = fields(datagram);
    EXPECT_EQ(decoded(parts["cwd"]), "/work/é");
    std::vector<std::string> words;
    std::string_view list = parts["argv"];
    while (true) {
        auto comma = list.find(',');
        words.push_back(decoded(list.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    EXPECT_EQ(words, argv);

    // Any change of body or token changes the MAC; the same input gives the same datagram.
    EXPECT_EQ(RezozeHookResume::report(4242, 1'700'000'000, token, "/work/é", argv), datagram);
    const auto macOf = [](const std::string& d) { return d.substr(d.rfind(":mac=")); };
    EXPECT_NE(macOf(RezozeHookResume::report(4243, 1'700'000'000, token, "/work/é", argv)), macOf(datagram));
    EXPECT_NE(macOf(RezozeHookResume::report(4242, 1'700'000'001, token, "/work/é", argv)), macOf(datagram));
    EXPECT_NE(macOf(RezozeHookResume::report(4242, 1'700'000'000, "f" + token.substr(1), "/work/é", argv)),
              macOf(datagram));

    const std::string cleared = RezozeHookResume::report(7, 9, token, "/ignored", std::nullopt);
    EXPECT_TRUE(cleared.starts_with("pid=7:time=9:clear=1:mac="));
    EXPECT_EQ(cleared.size(), std::string("pid=7:time=9:clear=1").size() + 69);
}

TEST(RezozeHookResumeTest, ResumeCommandsPerAgent) {
    const UUID id = *UUID::parse(uuid);
    EXPECT_EQ(RezozeHookResume::arguments("claude", "/bin/c", id), (std::vector<std::string>{"/bin/c", "--resume", uuid}));
    EXPECT_EQ(RezozeHookResume::arguments("codex", "/bin/x", id), (std::vector<std::string>{"/bin/x", "resume", uuid}));
    EXPECT_FALSE(RezozeHookResume::arguments("opencode", "/bin/o", id));
}

class RezozeTranscriptTest : public ::testing::Test {
protected:
    std::string home() const { return scratch.path.string(); }
    std::string claudePath(const std::string& cwd) const {
        return home() + "/.claude/projects/" + ClaudeParsers::projectSlug(cwd) + "/" + uuid + ".jsonl";
    }
    static void write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }
    Scratch scratch;
};

TEST_F(RezozeTranscriptTest, ClaudeTranscriptMustBeTheConversationsOwnFile) {
    const std::string cwd = "/work/app";
    const UUID id = *UUID::parse(uuid);
    const std::string own = claudePath(cwd);
    const std::string line = R"({"sessionId":")" + uuid + R"(","cwd":"/work/app"})" "\n";
    write(own, R"({"type":"summary"})" "\n" + line);
    EXPECT_TRUE(RezozeHookResume::transcriptMatches("claude", home(), cwd, id, own));

    struct Case {
        std::string name;
        std::string contents;
        std::optional<std::string> path;
    };
    const std::vector<Case> cases = {
        {"no path", line, std::nullopt},
        {"another project folder", line, home() + "/.claude/projects/other/" + uuid + ".jsonl"},
        {"another conversation in the file", R"({"sessionId":"11111111-1f0e-4f57-9d8b-3c1f0f6a9a10","cwd":"/work/app"})" "\n", own},
        {"another folder in the file", R"({"sessionId":")" + uuid + R"(","cwd":"/work"})" "\n", own},
        {"only a side chain", R"({"sessionId":")" + uuid + R"(","cwd":"/work/app","isSidechain":true})" "\n", own},
    };
    for (const auto& c : cases) {
        write(own, c.contents);
        EXPECT_FALSE(RezozeHookResume::transcriptMatches("claude", home(), cwd, id, c.path)) << c.name;
    }
    // A link anywhere in the path is refused.
    write(own, line);
    fs::rename(home() + "/.claude", home() + "/.claude-real");
    fs::create_directory_symlink(home() + "/.claude-real", home() + "/.claude");
    EXPECT_FALSE(RezozeHookResume::transcriptMatches("claude", home(), cwd, id, own));
}

TEST_F(RezozeTranscriptTest, CodexRolloutMustOpenTheRootConversation) {
    const std::string cwd = "/work/app";
    const UUID id = *UUID::parse(uuid);
    const std::string root = R"({"type":"session_meta","payload":{"id":")" + uuid + R"(","cwd":"/work/app"}})" "\n";
    const std::string rollout = home() + "/.codex/sessions/2026/01/02/rollout-2026-01-02T10-00-00-" + uuid + ".jsonl";
    write(rollout, root + R"({"type":"event"})" "\n");
    EXPECT_TRUE(RezozeHookResume::transcriptMatches("codex", home(), cwd, id, rollout));

    const std::string sub = R"({"type":"session_meta","payload":{"id":")" + uuid +
                            R"(","cwd":"/work/app","parent_thread_id":"x"}})" "\n";
    struct Case {
        std::string name;
        std::string contents;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"not in dated folders", root, home() + "/.codex/sessions/2026/01/rollout-" + uuid + ".jsonl"},
        {"not a rollout", root, home() + "/.codex/sessions/2026/01/02/log-" + uuid + ".jsonl"},
        {"another conversation's name", root,
         home() + "/.codex/sessions/2026/01/02/rollout-11111111-1f0e-4f57-9d8b-3c1f0f6a9a10.jsonl"},
        {"a sub-agent's rollout", sub, rollout},
        {"no line feed", root.substr(0, root.size() - 1), rollout},
    };
    for (const auto& c : cases) {
        write(c.path, c.contents);
        EXPECT_FALSE(RezozeHookResume::transcriptMatches("codex", home(), cwd, id, c.path)) << c.name;
    }
}

TEST_F(RezozeTranscriptTest, SessionReportChecksFolderConversationAndTranscript) {
    const RezozeHookResume::Owner owner{"claude", "/usr/bin/claude", 4242};
    const std::string cwd = "/work/app";
    write(claudePath(cwd), R"({"sessionId":")" + uuid + R"(","cwd":"/work/app"})" "\n");
    auto payload = [&](std::string cwdValue, std::string session, std::optional<std::string> transcript) {
        nlohmann::json body = {{"cwd", cwdValue}, {"session_id", session}};
        if (transcript) body["transcript_path"] = *transcript;
        const std::string text = body.dump();
        return *JSONValue::decode(std::string_view(text));
    };
    struct Case {
        std::string name;
        std::string event;
        JSONValue payload;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"start before any transcript", "SessionStart", payload(cwd, uuid, std::nullopt), true},
        {"stop with its transcript", "Stop", payload(cwd, uuid, claudePath(cwd)), true},
        {"stop without a transcript", "Stop", payload(cwd, uuid, std::nullopt), false},
        {"prompt with another file", "UserPromptSubmit", payload(cwd, uuid, home() + "/x.jsonl"), false},
        {"relative folder", "SessionStart", payload("work", uuid, std::nullopt), false},
        {"folder of 1024 bytes", "SessionStart", payload("/" + std::string(1023, 'a'), uuid, std::nullopt), false},
        {"folder of 1023 bytes", "SessionStart", payload("/" + std::string(1022, 'a'), uuid, std::nullopt), true},
        {"line feed in the folder", "SessionStart", payload("/work\napp", uuid, std::nullopt), false},
        {"not a conversation id", "SessionStart", payload(cwd, "latest", std::nullopt), false},
    };
    for (const auto& c : cases) {
        auto report = RezozeHookResume::sessionReport(owner, c.event, c.payload, home(), token);
        EXPECT_EQ(report.has_value(), c.sent) << c.name;
        if (report) {
            EXPECT_TRUE(report->starts_with("pid=4242:time=")) << c.name;
        }
    }
    // The report names the agent's executable and the lower-case conversation.
    auto report = RezozeHookResume::sessionReport(owner, "SessionStart",
                                                  payload(cwd, "0B5E6A44-1F0E-4F57-9D8B-3C1F0F6A9A10", std::nullopt),
                                                  home(), token);
    ASSERT_TRUE(report);
    auto parts = fields(*report);
    EXPECT_EQ(parts["argv"], Base64::encode(Data::fromString("/usr/bin/claude")) + "," +
                                 Base64::encode(Data::fromString("--resume")) + "," +
                                 Base64::encode(Data::fromString(uuid)));
    RezozeHookResume::Owner tricky = owner;
    tricky.executable = "/usr/bin/cla\x1b" "ude";
    EXPECT_FALSE(RezozeHookResume::sessionReport(tricky, "SessionStart", payload(cwd, uuid, std::nullopt), home(), token));
}

TEST(RezozeHookResumeTest, SendGoesOutOnceAndOnlyWithinLimits) {
    Scratch scratch;
    Inbox inbox(scratch.path / "resume.sock");
    ASSERT_TRUE(inbox.bound);
    RezozeHookResume::send("pid=1:hello", (scratch.path / "resume.sock").string());
    EXPECT_EQ(inbox.next(), "pid=1:hello");
    RezozeHookResume::send(std::string(4096, 'x'), (scratch.path / "resume.sock").string());
    EXPECT_EQ(inbox.next(), std::string(4096, 'x'));
    RezozeHookResume::send(std::string(4097, 'x'), (scratch.path / "resume.sock").string());
    EXPECT_EQ(inbox.next(), std::nullopt);
    // A path beyond 103 bytes gets nothing, even when it would fit the address.
    fs::path deep = scratch.path / std::string(103 - scratch.path.string().size() - 1, 'd');
    fs::create_directory(deep);
    Inbox far(deep / "s");
    ASSERT_TRUE(far.bound);
    RezozeHookResume::send("x", (deep / "s").string());
    EXPECT_EQ(far.next(), std::nullopt);
}

// The test's own parent stands in for the agent: "claude" in the home's
// ".local/bin" links to the parent's program, so the ancestor search finds it.
class RezozeCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        char target[4096];
        const ssize_t n = ::readlink(("/proc/" + std::to_string(::getppid()) + "/exe").c_str(), target, sizeof target - 1);
        if (n <= 0) GTEST_SKIP() << "the parent process's program is unreadable";
        for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin", "/usr/bin"})
            if (fs::exists(fs::path(folder) / "claude")) GTEST_SKIP() << "a claude is installed in " << folder;
        fs::create_directories(scratch.path / "home/.local/bin");
        fs::create_symlink(std::string(target, static_cast<std::size_t>(n)), scratch.path / "home/.local/bin/claude");
        pane = scratch.path / "pane";
        fs::create_directory(pane);
        fs::permissions(pane, fs::perms::owner_all);
        inbox.emplace(pane / "resume.sock");
        ASSERT_TRUE(inbox->bound);
        environment = {{"NUVIK_REZOZE_PANE", pane.string()},
                       {"OSC7577_TOKEN", token},
                       {"NUVIK_REZOZE_INITIAL_HOME", (scratch.path / "home").string()},
                       {"HOME", (scratch.path / "home").string()}};
    }

    static std::string body(const std::string& event, const std::string& extra = "") {
        return R"({"hook_event_name":")" + event + R"(","session_id":")" + uuid + R"(","cwd":"/work")" + extra + "}";
    }

    Scratch scratch;
    fs::path pane;
    std::optional<Inbox> inbox;
    Environment environment;
};

TEST_F(RezozeCaptureTest, ReportsTheAgentAncestorToThePane) {
    RezozeHookResume::capture("claude", "SessionStart", body("SessionStart"), environment);
    auto datagram = inbox->next();
    ASSERT_TRUE(datagram);
    auto parts = fields(*datagram);
    EXPECT_EQ(parts["pid"], std::to_string(::getppid()));
    EXPECT_EQ(decoded(parts["cwd"]), "/work");
    EXPECT_EQ(parts["argv"].substr(0, parts["argv"].find(',')),
              Base64::encode(Data::fromString((scratch.path / "home/.local/bin/claude").string())));
}

TEST_F(RezozeCaptureTest, SendsNothingOutsideAPaneOrForOtherEvents) {
    struct Case {
        std::string name;
        std::string agent = "claude";
        std::string event = "SessionStart";
        std::string body;
        std::function<void(Environment&)> change;
    };
    const std::vector<Case> cases = {
        {"no pane", "claude", "SessionStart", body("SessionStart"), [](Environment& e) { e.erase("NUVIK_REZOZE_PANE"); }},
        {"short token", "claude", "SessionStart", body("SessionStart"),
         [](Environment& e) { e["OSC7577_TOKEN"] = token.substr(1); }},
        {"long token", "claude", "SessionStart", body("SessionStart"), [](Environment& e) { e["OSC7577_TOKEN"] += "0"; }},
        {"home changed in the pane", "claude", "SessionStart", body("SessionStart"),
         [](Environment& e) { e["HOME"] += "/elsewhere"; }},
        {"claude configured elsewhere", "claude", "SessionStart", body("SessionStart"),
         [](Environment& e) { e["CLAUDE_CONFIG_DIR"] = "/x"; }},
        {"opencode", "opencode", "SessionStart", body("SessionStart"), {}},
        {"codex not installed", "codex", "SessionStart", body("SessionStart"), {}},
        {"a tool event", "claude", "PreToolUse", body("PreToolUse"), {}},
        {"body of another event", "claude", "SessionStart", body("Stop"), {}},
        {"a sub-agent", "claude", "SessionStart", body("SessionStart", R"(,"agent_id":"a1")"), {}},
        {"a forked session", "claude", "SessionStart", body("SessionStart", R"(,"parent_session_id":"p")"), {}},
        {"not JSON", "claude", "SessionStart", "{", {}},
    };
    for (const auto& c : cases) {
        Environment changed = environment;
        if (c.change) c.change(changed);
        RezozeHookResume::capture(c.agent, c.event, c.body, changed);
        EXPECT_EQ(inbox->next(), std::nullopt) << c.name;
    }
    // A pane folder others may read is no pane.
    fs::permissions(pane, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    RezozeHookResume::capture("claude", "SessionStart", body("SessionStart"), environment);
    EXPECT_EQ(inbox->next(), std::nullopt) << "shared pane";
    // And the same capture in a private pane does report.
    fs::permissions(pane, fs::perms::owner_all);
    RezozeHookResume::capture("claude", "SessionStart", body("SessionStart"), environment);
    EXPECT_TRUE(inbox->next());
}

}  // namespace
}  // namespace nuvik::host
