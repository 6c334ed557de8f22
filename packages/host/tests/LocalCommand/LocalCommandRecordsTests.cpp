// The records of the command line's routes, as both sides encode and decode them.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "LocalCommand/CLIEvent.hpp"
#include "LocalCommand/CLIStartRequest.hpp"
#include "LocalCommand/LocalCommandText.hpp"
#include "LocalCommand/LocalTargets.hpp"
#include "LocalCommand/SessionRow.hpp"

namespace nuvik::host {
namespace {

using LocalCommand::CLIEvent;
using LocalCommand::CLIEventKind;
using LocalCommand::CLIStartRequest;
using LocalCommand::SessionRow;

template <class T> std::string wire(const T& value) {
    auto text = WireCoding::wireEncoder().encode(value);
    EXPECT_TRUE(text) << text.error().message();
    return text.value_or("");
}

SessionRow bareRow() {
    SessionRow row;
    row.id = "tmux:%1";
    row.title = "fix/tests";
    row.agent = "claude";
    row.state = "working";
    row.source = "tmux";
    return row;
}

TEST(LocalCommandSessionRow, OptionalKeysAreLeftOutButAnEmptyAttachIsKept) {
    EXPECT_EQ(wire(bareRow()),
              R"({"agent":"claude","id":"tmux:%1","source":"tmux","state":"working","title":"fix/tests"})");

    SessionRow full = bareRow();
    full.cwd = "/src/app";
    full.branch = "main";
    full.parentSessionId = "zmx:p";
    full.attach = std::vector<std::string>{"/usr/bin/tmux", "-S", "/tmp/s", "attach-session", "-t", "%1"};
    const std::string text = wire(full);
    EXPECT_EQ(text,
              R"({"agent":"claude","attach":["/usr/bin/tmux","-S","/tmp/s","attach-session","-t","%1"],)"
              R"("branch":"main","cwd":"/src/app","id":"tmux:%1","parentSessionId":"zmx:p","source":"tmux",)"
              R"("state":"working","title":"fix/tests"})");
    EXPECT_EQ(WireCoding::decoder().decode<SessionRow>(text), full);

    SessionRow empty = bareRow();
    empty.attach = std::vector<std::string>{};
    EXPECT_NE(wire(empty).find(R"("attach":[])"), std::string::npos);
    EXPECT_EQ(WireCoding::decoder().decode<SessionRow>(wire(empty)), empty);

    // Null stands for a missing optional; a missing required key fails.
    auto withNulls = WireCoding::decoder().decode<SessionRow>(
        R"({"agent":"claude","id":"tmux:%1","source":"tmux","state":"working","title":"fix/tests","cwd":null,"x":1})");
    ASSERT_TRUE(withNulls);
    EXPECT_EQ(*withNulls, bareRow());
    EXPECT_FALSE(WireCoding::decoder().decode<SessionRow>(R"({"agent":"claude","id":"a","source":"s","state":"idle"})"));
}

TEST(LocalCommandStartRequest, DecodesOnlyWithEveryRequiredKeyAndAKnownAgent) {
    struct Case {
        const char* body;
        bool decodes;
    };
    const Case cases[] = {
        {R"({"requestId":"r1","path":"/src/app","agent":"codex","brief":"Fix it"})", true},
        {R"({"requestId":"r1","path":"/src/app","agent":"opencode","brief":"","target":"t","newBranch":"b",)"
         R"("parentSessionId":"tmux:%1"})",
         true},
        {R"({"requestId":"r1","path":"/src/app","agent":"codex"})", false},                    // no brief
        {R"({"requestId":"r1","path":"/src/app","agent":"gemini","brief":"Fix it"})", false},  // unknown agent
        {R"({"requestId":"r1","path":7,"agent":"codex","brief":"Fix it"})", false},            // mistyped
        {R"(["r1"])", false},
    };
    for (const auto& c : cases) EXPECT_EQ(WireCoding::decoder().decode<CLIStartRequest>(c.body).has_value(), c.decodes) << c.body;

    auto full = WireCoding::decoder().decode<CLIStartRequest>(cases[1].body);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->agent, StartAgent::opencode);
    EXPECT_EQ(full->target, "t");
    EXPECT_EQ(full->newBranch, "b");
    EXPECT_EQ(full->parentSessionId, "tmux:%1");
    EXPECT_EQ(WireCoding::decoder().decode<CLIStartRequest>(wire(*full)), full);
}

TEST(LocalCommandEvent, KeysComeSortedAndKindsUseUnderscores) {
    CLIEvent event;
    event.seq = 18'446'744'073'709'551'615ull;
    event.type = CLIEventKind::stateChanged;
    event.timestamp = *DateCoding::parse("2026-12-17T08:20:05Z");
    event.sessionId = "tmux:%1";
    event.previousState = "working";
    event.state = "needs-you:permission";
    event.session = bareRow();
    const std::string text = wire(event);
    EXPECT_EQ(text, R"({"previousState":"working","seq":18446744073709551615,"session":{"agent":"claude",)"
                    R"("id":"tmux:%1","source":"tmux","state":"working","title":"fix/tests"},"sessionId":"tmux:%1",)"
                    R"("state":"needs-you:permission","timestamp":"2026-12-17T08:20:05Z","type":"state_changed"})");
    EXPECT_EQ(WireCoding::decoder().decode<CLIEvent>(text), event);

    const std::pair<CLIEventKind, const char*> kinds[] = {{CLIEventKind::sessionAdded, "session_added"},
                                                          {CLIEventKind::sessionUpdated, "session_updated"},
                                                          {CLIEventKind::stateChanged, "state_changed"},
                                                          {CLIEventKind::sessionRemoved, "session_removed"}};
    for (auto [kind, raw] : kinds) {
        EXPECT_EQ(rawValue(kind), raw);
        EXPECT_EQ(fromRawValue<CLIEventKind>(raw), kind);
    }
    EXPECT_FALSE(fromRawValue<CLIEventKind>("session-added"));
    EXPECT_FALSE(fromRawValue<CLIEventKind>("sessionAdded"));
    EXPECT_FALSE(WireCoding::decoder().decode<CLIEvent>(
        R"({"seq":1,"type":"session-removed","timestamp":"2026-12-17T08:20:05Z","sessionId":"a"})"));
    auto removed = WireCoding::decoder().decode<CLIEvent>(
        R"({"seq":1,"type":"session_removed","timestamp":"2026-12-17T08:20:05Z","sessionId":"a"})");
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed->state);
    EXPECT_FALSE(removed->session);
}

TEST(LocalCommandTargets, CarryTheCatalogEntryAndItsTargetsInOrder) {
    LocalCommand::Targets targets{"repo-1", {{"t2", "tmux", "tmux: main"}, {"t1", "zmx", "zmx"}}};
    const std::string text = wire(targets);
    EXPECT_EQ(text, R"({"repoId":"repo-1","targets":[{"id":"t2","sourceId":"tmux","title":"tmux: main"},)"
                    R"({"id":"t1","sourceId":"zmx","title":"zmx"}]})");
    EXPECT_EQ(WireCoding::decoder().decode<LocalCommand::Targets>(text), targets);
    EXPECT_FALSE(WireCoding::decoder().decode<LocalCommand::TargetsRequest>(R"({"folder":"/src"})"));
}

TEST(LocalCommandText, StateTextsNameTheStateAndTheReasonItWaitsFor) {
    const std::pair<SessionState, const char*> cases[] = {
        {SessionState::needsYou(NeedsYouReason::permission), "needs-you:permission"},
        {SessionState::needsYou(NeedsYouReason::question), "needs-you:question"},
        {SessionState::needsYou(NeedsYouReason::input), "needs-you:input"},
        {SessionState::working(), "working"},
        {SessionState::idle(), "idle"},
        {SessionState::done(), "done"},
        {SessionState::failed(), "failed"},
        {SessionState::unknown(), "unknown"},
    };
    for (const auto& [state, text] : cases) EXPECT_EQ(LocalCommand::state(state), text);
}

TEST(LocalCommandText, PlainTitlesLoseEscapeSequencesAndControlCharacters) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"\x1b[31mred\x1b[0m title\x07", "red title"},
        {"\x1b[?25l\x1b[2;5Hx", "x"},
        {"\x1b]0;window title\x07kept", "kept"},
        {"\x1b]8;;https://example.com\x1b\\link\x1b]8;;\x1b\\", "link"},
        {"before\x1b]2;never closed", "before"},
        {"tab\there\r\nline", "tabhere\nline"},
        {"del\x7f c1\xc2\x9b ok", "del c1 ok"},
        {"caf\xc3\xa9 \xc2\xa0nbsp \xe2\x86\x92", "caf\xc3\xa9 \xc2\xa0nbsp \xe2\x86\x92"},
        // An unfinished CSI keeps its text; only its ESC goes.
        {"\x1b[12", "[12"},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalCommand::plain(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace nuvik::host
