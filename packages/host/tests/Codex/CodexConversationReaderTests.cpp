#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Codex/CodexEnricher.hpp"
#include "Codex/CodexFixtures.hpp"
#include "Codex/CodexStateDatabase.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {

using testing::assistantMessage;
using testing::at;
using testing::line;
using testing::MetaFields;
using testing::userMessage;
using testing::writeBytes;
using testing::ThreadRow;
using testing::writeIndex;

const std::string idA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string idB = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string idC = "cccccccc-0000-4000-8000-000000000003";
const std::string idD = "dddddddd-0000-4000-8000-000000000004";
const std::string folder = "/work/project";

UUID uuid(const std::string& text) { return *UUID::parse(text); }

enum class Base { real, throughLink, missing };

struct Rig {
    testing::IoPool io;
    testing::CodexHome home;
    testing::TemporaryDirectory outside;
    std::filesystem::path configuredBase;
    std::shared_ptr<CodexEnricher> enricher;

    explicit Rig(std::int64_t transcriptTailBytes = 4'194'304, Base base = Base::real) {
        auto configuration = CodexEnricher::Configuration::forHome(home.home());
        if (base == Base::throughLink) {
            configuration.baseDirectory = std::filesystem::path(outside.path()) / "codex-link";
            std::filesystem::create_symlink(home.base(), configuration.baseDirectory);
        } else if (base == Base::missing) {
            configuration.baseDirectory = std::filesystem::path(outside.path()) / "no-such-folder";
        }
        configuredBase = configuration.baseDirectory;
        configuration.transcriptTailBytes = transcriptTailBytes;
        enricher = std::make_shared<CodexEnricher>(io.executor(), configuration);
    }

    SourceResult<CodexConversationPage> page(std::optional<std::string> thread, int limit = 200,
                                             TranscriptReading reading = {}, std::string cwd = folder) {
        CodexConversationRead read{"zmx:work", UUID::random(), thread ? std::optional(uuid(*thread)) : std::nullopt};
        return io.run([&]() { return enricher->conversationPage(read, cwd, limit, reading); });
    }
    std::string rollout(const std::string& id, const std::vector<Json>& lines = {}) const {
        return home.rollout(MetaFields(id, folder, "2026-01-02T10:00:00Z"), lines, at("2026-01-02T10:05:00Z"));
    }
};

std::vector<std::string> choiceIDs(const CodexConversationPage& page) {
    std::vector<std::string> ids;
    for (const auto& choice : page.choices) ids.push_back(choice.id.uuidString());
    return ids;
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

SourceError::Kind kindOf(const SourceFailure& failure) { return std::get<SourceError>(failure).kind; }

TEST(CodexConversationReader, AFolderWithoutThreadsHasNoChoices) {
    Rig rig;
    writeIndex(rig.home.base(), {});
    const auto page = rig.page(std::nullopt);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->choices.empty());
    EXPECT_TRUE(page->entries.empty());
}

TEST(CodexConversationReader, ListsOnlyRootThreadsWithDatedRolloutsInTheFolder) {
    Rig rig;
    const auto a = rig.rollout(idA);
    const auto b = rig.rollout(idB);
    const auto c = rig.rollout(idC);
    const auto d = rig.rollout(idD);
    const auto sessions = rig.home.sessions().string();
    std::vector<ThreadRow> rows = {
        {idA, "oldest", 100, a},
        {idB, "newest", 300, b, folder, 0, "/root"},
        {idC, "middle", 200, c},
    };
    const std::vector<std::pair<std::string, ThreadRow>> hidden = {
        {"archived", {idD, "x", 400, d, folder, 1}},
        {"a subagent", {"dddddddd-0000-4000-8000-000000000005", "x", 400, d, folder, 0, "/root/worker"}},
        {"another folder", {"dddddddd-0000-4000-8000-000000000006", "x", 400, d, "/work/project/"}},
        {"a short id", {"dddddddd-0000-4000-8000-00000000007", "x", 400, d}},
        {"no rollout path", {"dddddddd-0000-4000-8000-000000000008", "x", 400, std::nullopt}},
        {"an empty rollout path", {"dddddddd-0000-4000-8000-000000000009", "x", 400, ""}},
        {"a path outside the sessions", {idD, "x", 400, "/tmp/2026/01/02/rollout-x-" + idD + ".jsonl"}},
        {"an undated path", {idD, "x", 400, sessions + "/old/rollout-x-" + idD + ".jsonl"}},
        {"a path climbing out", {idD, "x", 400, sessions + "/2026/01/02/../../../../rollout-" + idD + ".jsonl"}},
        {"a path of another thread", {idD, "x", 400, a}},
        {"a path of 4,097 bytes", {idD, "x", 400, sessions + "/2026/01/02/rollout-" + std::string(4100, 'a') + idD + ".jsonl"}},
    };
    for (const auto& [name, row] : hidden) rows.push_back(row);
    // Rows are unique by id: keep the first of each hidden id.
    std::vector<ThreadRow> unique;
    std::set<std::string> seen;
    for (const auto& row : rows)
        if (seen.insert(row.id).second) unique.push_back(row);
    writeIndex(rig.home.base(), unique);

    const auto page = rig.page(std::nullopt);
    ASSERT_TRUE(page);
    EXPECT_EQ(choiceIDs(*page), (std::vector{upper(idB), upper(idC), upper(idA)}));
    EXPECT_EQ(page->choices.front().title, "newest");
    EXPECT_EQ(page->choices.front().updatedAt, Date(std::chrono::seconds(300)));
    EXPECT_TRUE(page->entries.empty());

    // Each hidden row alone gives no choice.
    for (const auto& [name, row] : hidden) {
        Rig alone;
        alone.rollout(idA);
        alone.rollout(idD);
        auto moved = row;
        if (moved.rolloutPath) {
            std::string path = *moved.rolloutPath;
            if (path.starts_with(sessions)) path = alone.home.sessions().string() + path.substr(sessions.size());
            moved.rolloutPath = path;
        }
        writeIndex(alone.home.base(), {moved});
        const auto listed = alone.page(std::nullopt);
        ASSERT_TRUE(listed) << name;
        EXPECT_TRUE(listed->choices.empty()) << name;
    }
}

TEST(CodexConversationReader, TitlesAreOneLineOf120CharactersAtMost) {
    Rig rig;
    const std::string long200(200, 'x');
    writeIndex(rig.home.base(), {{idA, std::nullopt, 3, rig.rollout(idA)},
                                 {idB, long200, 2, rig.rollout(idB)},
                                 {idC, "  fix\nthe   build\t now ", 1, rig.rollout(idC)}});
    const auto page = rig.page(std::nullopt);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->choices.size(), 3u);
    EXPECT_EQ(page->choices[0].title, "");
    EXPECT_EQ(page->choices[1].title, std::string(120, 'x'));
    EXPECT_EQ(page->choices[2].title, "fix the build now");
}

TEST(CodexConversationReader, ReadsTheChosenThreadsLastEntries) {
    Rig rig;
    const auto path = rig.rollout(idA, {userMessage("first question", "2026-01-02T10:00:01Z"),
                                        assistantMessage("first answer", "2026-01-02T10:00:02Z"),
                                        userMessage("second question", "2026-01-02T10:00:03Z"),
                                        assistantMessage("second answer", "2026-01-02T10:00:04Z")});
    writeIndex(rig.home.base(), {{idA, "work", 5, path}, {idB, "other", 6, rig.rollout(idB)}});

    const auto page = rig.page(idA, 3);
    ASSERT_TRUE(page);
    EXPECT_EQ(choiceIDs(*page), std::vector{upper(idA)});
    std::vector<std::string> texts;
    for (const auto& entry : page->entries) texts.push_back(entry.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"first answer", "second question", "second answer"}));
    EXPECT_EQ(page->read.thread, uuid(idA));

    // Not indexed for this folder, or not at all.
    EXPECT_EQ(kindOf(rig.page(idA, 3, {}, "/elsewhere").error()), SourceError::Kind::stalePrompt);
    EXPECT_EQ(kindOf(rig.page(idC).error()), SourceError::Kind::stalePrompt);
}

TEST(CodexConversationReader, RefusesRolloutsThatAreNotTheThreadsOwnRoot) {
    const std::vector<std::pair<std::string, std::string>> firstLines = {
        {"another folder", R"({"type":"session_meta","payload":{"id":")" + idA + R"(","cwd":"/other"}})"},
        {"a parent thread", R"({"type":"session_meta","payload":{"id":")" + idA + R"(","cwd":")" + folder +
                                R"(","parent_thread_id":")" + idB + R"("}})"},
        {"a subagent source", R"({"type":"session_meta","payload":{"id":")" + idA + R"(","cwd":")" + folder +
                                  R"(","source":{"subagent":{"depth":1}}}})"},
        {"another thread", R"({"type":"session_meta","payload":{"id":")" + idB + R"(","cwd":")" + folder + R"("}})"},
        {"no meta", R"({"type":"event_msg","payload":{}})"},
    };
    for (const auto& [name, first] : firstLines) {
        Rig rig;
        const auto path = rig.rollout(idA);
        writeBytes(path, first + "\n" + line(userMessage("hello", "2026-01-02T10:00:01Z")));
        writeIndex(rig.home.base(), {{idA, "t", 1, path}});
        const auto page = rig.page(idA);
        ASSERT_FALSE(page) << name;
        EXPECT_EQ(kindOf(page.error()), SourceError::Kind::stalePrompt) << name;
    }
    {
        // One line without its line feed.
        Rig rig;
        const auto path = rig.rollout(idA);
        writeBytes(path, R"({"type":"session_meta","payload":{"id":")" + idA + R"(","cwd":")" + folder + R"("}})");
        writeIndex(rig.home.base(), {{idA, "t", 1, path}});
        EXPECT_EQ(kindOf(rig.page(idA).error()), SourceError::Kind::stalePrompt);
    }
    {
        // Linked into place.
        Rig rig;
        const auto real = rig.home.base() / "elsewhere.jsonl";
        const auto path = rig.rollout(idA, {userMessage("hello", "2026-01-02T10:00:01Z")});
        std::filesystem::rename(path, real);
        std::filesystem::create_symlink(real, path);
        writeIndex(rig.home.base(), {{idA, "t", 1, path}});
        EXPECT_EQ(kindOf(rig.page(idA).error()), SourceError::Kind::stalePrompt);
    }
}

TEST(CodexConversationReader, ABaseReachedThroughALinkIsReadThroughItsRealPath) {
    Rig rig(4'194'304, Base::throughLink);
    const auto written = rig.rollout(idA, {userMessage("through the link", "2026-01-02T10:00:01Z")});
    // Codex recorded the path through the configured (linked) folder.
    const auto relative = std::filesystem::relative(written, rig.home.sessions()).string();
    writeIndex(rig.home.base(), {{idA, "t", 1, (rig.configuredBase / "sessions" / relative).string()}});

    const auto listed = rig.page(std::nullopt);
    ASSERT_TRUE(listed);
    EXPECT_EQ(choiceIDs(*listed), std::vector{upper(idA)});
    const auto page = rig.page(idA);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->entries.size(), 1u);
    EXPECT_EQ(page->entries[0].text, "through the link");
}

TEST(CodexConversationReader, WithoutItsDatabaseTheIndexIsUnavailable) {
    Rig rig;
    rig.rollout(idA);
    const auto page = rig.page(std::nullopt);
    ASSERT_FALSE(page);
    EXPECT_EQ(std::get<SourceError>(page.error()),
              SourceError::commandFailed("Codex conversation index unavailable"));

    Rig missing(4'194'304, Base::missing);
    EXPECT_EQ(kindOf(missing.page(std::nullopt).error()), SourceError::Kind::stalePrompt);
}

// A rollout whose last kilobyte starts inside a long line.
std::string longLineRollout(const Rig& rig) {
    return rig.rollout(idA, {userMessage("one", "2026-01-02T10:00:01Z"), assistantMessage("two", "2026-01-02T10:00:02Z"),
                             userMessage(std::string(1500, 'y'), "2026-01-02T10:00:03Z"),
                             assistantMessage("last", "2026-01-02T10:00:04Z")});
}

TEST(CodexConversationReader, AWindowStartingInsideALongLineIsWidenedOnce) {
    Rig rig(1024);
    const auto path = longLineRollout(rig);
    writeIndex(rig.home.base(), {{idA, "t", 1, path}});

    const auto widened = rig.page(idA, 10);
    ASSERT_TRUE(widened);
    ASSERT_EQ(widened->entries.size(), 4u);
    EXPECT_EQ(widened->entries.front().text, "one");

    // An overriding window is taken as it is.
    TranscriptReading fixed;
    fixed.tailBytes = 1024;
    fixed.report = std::make_shared<TranscriptReading::Report>();
    const auto narrow = rig.page(idA, 10, fixed);
    ASSERT_TRUE(narrow);
    ASSERT_EQ(narrow->entries.size(), 1u);
    EXPECT_EQ(narrow->entries.front().text, "last");
    EXPECT_EQ(fixed.report->covered(), false);

    // A file smaller than the window is read whole and covered.
    TranscriptReading whole;
    whole.tailBytes = 1'000'000;
    whole.report = std::make_shared<TranscriptReading::Report>();
    const auto all = rig.page(idA, 10, whole);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->entries.size(), 4u);
    EXPECT_EQ(whole.report->covered(), true);
}

TEST(CodexConversationReader, RootRolloutCheck) {
    const auto thread = uuid(idA);
    const auto meta = [](const std::string& extra) {
        return R"({"type":"session_meta","payload":{"id":")" + idA + R"(","cwd":"/work/project")" + extra + "}}";
    };
    struct Case {
        std::string name;
        std::string line;
        bool forUser;   // requireUserThread true
        bool forAnyone; // requireUserThread false
    };
    const std::vector<Case> cases = {
        {"plain", meta(""), true, true},
        {"upper-case id", R"({"type":"session_meta","payload":{"id":")" + upper(idA) + R"(","cwd":"/work/project"}})",
         true, true},
        {"user thread", meta(R"(,"thread_source":"user")"), true, true},
        {"null thread source", meta(R"(,"thread_source":null)"), true, true},
        {"other thread source", meta(R"(,"thread_source":"subagent")"), false, true},
        {"string source", meta(R"(,"source":"cli")"), true, true},
        {"subAgent source", meta(R"(,"source":{"subAgent":{}})"), false, false},
        {"subagent source", meta(R"(,"source":{"subagent":{}})"), false, false},
        {"null parent", meta(R"(,"parent_thread_id":null)"), true, true},
        {"a parent", meta(R"(,"parent_thread_id":")" + idB + R"(")"), false, false},
        {"root agent path", meta(R"(,"agent_path":"/root")"), true, true},
        {"other agent path", meta(R"(,"agent_path":"/root/worker")"), false, false},
        {"trailing slash", R"({"type":"session_meta","payload":{"id":")" + idA + R"(","cwd":"/work/project/"}})", false,
         false},
        {"payload not an object", R"({"type":"session_meta","payload":"x"})", false, false},
        {"not JSON", "{", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodexEnricher::isRootRollout(c.line, thread, folder, true), c.forUser) << c.name;
        EXPECT_EQ(CodexEnricher::isRootRollout(c.line, thread, folder, false), c.forAnyone) << c.name;
    }
}

}  // namespace
}  // namespace nuvik::host
