#include <cstdio>
#include <filesystem>
#include <fstream>

#include <boost/asio/system_executor.hpp>

#include <gtest/gtest.h>

#include "Resume/RecentConversations.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

const std::string folder = "/work/projects/app";

std::string uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-1111-4222-8333-444444444444", n);
    return text;
}

// A home folder with the agents' folders, and files whose times the test sets.
struct Home {
    TemporaryDirectory dir;
    fs::path home = fs::path(dir.path()) / "home";
    fs::path claude = home / ".claude";
    fs::path codex = home / ".codex";
    fs::file_time_type base = fs::file_time_type::clock::now() - std::chrono::hours(1);

    fs::path write(const fs::path& file, const std::string& content, int ageSeconds) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        fs::last_write_time(file, base - std::chrono::seconds(ageSeconds));
        return file;
    }
    fs::path claudeFile(const std::string& name, const std::string& content, int age, std::string project = "app") {
        return write(claude / "projects" / project / (name + ".jsonl"), content, age);
    }
    fs::path codexFile(const std::string& name, const std::string& content, int age) {
        return write(codex / "sessions" / "2026" / "12" / "17" / ("rollout-" + name + ".jsonl"), content, age);
    }
    std::vector<RecentConversation> list(const std::string& path = folder) {
        return RecentConversations(boost::asio::system_executor(), claude, codex).listNow(path);
    }
};

std::string claudeHead(const std::string& id, const std::string& cwd = folder) {
    return R"({"type":"user","cwd":")" + cwd + R"(","sessionId":")" + id + R"("})" "\n";
}
std::string codexHead(const std::string& id, const std::string& cwd = folder, const std::string& extra = "") {
    return R"({"type":"session_meta","payload":{"id":")" + id + R"(","cwd":")" + cwd + "\"" + extra + "}}\n";
}

std::vector<std::string> describe(const std::vector<RecentConversation>& conversations) {
    std::vector<std::string> out;
    for (const auto& c : conversations) out.push_back(std::string(rawValue(c.agent)) + " " + c.id + " " + c.title);
    return out;
}

TEST(RecentConversations, ListsBothAgentsConversationsOfTheFolderNewestFirst) {
    Home h;
    h.claudeFile("a", claudeHead(uuid(1)) + R"({"type":"custom-title","customTitle":"Fix the build"})" "\n", 30);
    h.codexFile("b", codexHead(uuid(2)) + R"({"type":"event","title":"Port the parser"})" "\n", 10);
    h.claudeFile("c", claudeHead(uuid(3)), 20);
    // Exact folder matching: a subfolder or another spelling is another folder.
    h.claudeFile("d", claudeHead(uuid(4), folder + "/sub"), 5);
    h.codexFile("e", codexHead(uuid(5), folder + "/"), 5);
    // Not UUIDs.
    h.claudeFile("f", claudeHead("session-1"), 5);
    h.codexFile("g", codexHead("thread-1"), 5);

    const auto found = h.list();
    EXPECT_EQ(describe(found), (std::vector<std::string>{"codex " + uuid(2) + " Port the parser",
                                                         "claude " + uuid(3) + " Claude conversation",
                                                         "claude " + uuid(1) + " Fix the build"}));
    ASSERT_EQ(found.size(), 3u);
    const auto expected = std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::file_clock::to_sys(h.base - std::chrono::seconds(10)));
    EXPECT_EQ(found[0].updatedAt, expected);
    // Through the actor, too.
    testing::IoPool pool;
    auto recent = RecentConversations::make(pool.executor(), h.claude, h.codex);
    EXPECT_EQ(pool.run([&]() { return recent->list(folder); }), found);
}

TEST(RecentConversations, TitlesComeFromTheNewestTitleLineAndAreCleaned) {
    struct Case {
        std::string name;
        std::string tail;
        std::string title;
    };
    const std::string long200(200, 'x');
    const std::vector<Case> cases = {
        {"newest line wins", R"({"customTitle":"old"})" "\n" R"({"aiTitle":"new"})" "\n", "new"},
        {"first present key of a line decides", R"({"title":"older"})" "\n" R"({"customTitle":"custom","title":"t"})" "\n", "custom"},
        {"a present key that is no string skips the line", R"({"title":"older"})" "\n" R"({"customTitle":5,"title":"t"})" "\n", "older"},
        {"line feeds and tabs vanish", R"({"customTitle":"Fix\nthe\tbuild"})" "\n", "Fixthebuild"},
        {"runs of spaces become one", R"({"customTitle":"  Fix   the \u00a0 build  "})" "\n", "Fix the build"},
        {"an empty title stays empty", R"({"title":"older"})" "\n" R"({"customTitle":""})" "\n", ""},
        {"long titles are cut", R"({"customTitle":")" + long200 + "\"}\n", std::string(119, 'x') + "\u2026"},
        {"no title", R"({"type":"assistant"})" "\n", "Claude conversation"},
    };
    for (const auto& c : cases) {
        Home h;
        h.claudeFile("a", claudeHead(uuid(1)) + c.tail, 1);
        const auto found = h.list();
        ASSERT_EQ(found.size(), 1u) << c.name;
        EXPECT_EQ(found[0].title, c.title) << c.name;
    }
}

TEST(RecentConversations, OnlyTheTailsLastSixteenKilobytesGiveTheTitle) {
    Home h;
    const std::string filler = R"({"type":"assistant","text":")" + std::string(17'000, 'y') + "\"}\n";
    h.claudeFile("a", claudeHead(uuid(1)) + R"({"customTitle":"early"})" "\n" + filler, 1);
    h.codexFile("b", codexHead(uuid(2)) + R"({"title":"early"})" "\n" + filler, 2);
    EXPECT_EQ(describe(h.list()), (std::vector<std::string>{"claude " + uuid(1) + " Claude conversation",
                                                            "codex " + uuid(2) + " Codex conversation"}));
}

TEST(RecentConversations, SubagentsLinksHiddenFoldersAndLateInformationAreLeftOut) {
    Home h;
    h.claudeFile("kept", claudeHead(uuid(1)), 50);
    // A subagent's transcript, below "subagents".
    h.write(h.claude / "projects" / "app" / "subagents" / "s.jsonl", claudeHead(uuid(2)), 1);
    h.write(h.claude / "projects" / ".hidden" / "h.jsonl", claudeHead(uuid(3)), 1);
    // Linked file and linked folder.
    const auto outside = h.write(fs::path(h.dir.path()) / "outside" / "o.jsonl", claudeHead(uuid(4)), 1);
    fs::create_symlink(outside, h.claude / "projects" / "app" / "linked.jsonl");
    fs::create_directory_symlink(outside.parent_path(), h.claude / "projects" / "linkdir");
    // Codex subagent threads and a first session line without an object payload.
    h.codexFile("sub", codexHead(uuid(5), folder, R"(,"source":{"subagent":{"depth":1}})"), 1);
    h.codexFile("string-source", codexHead(uuid(6), folder, R"(,"source":"subagent")"), 40);
    h.codexFile("bad-payload", R"({"type":"session_meta","payload":"x"})" "\n" + codexHead(uuid(7)), 1);
    // The information lies past the first 512 KiB.
    const std::string filler = R"({"type":"assistant","text":")" + std::string(524'288, 'z') + "\"}\n";
    h.claudeFile("late", filler + claudeHead(uuid(8)), 1);
    // Not a transcript by name.
    h.write(h.claude / "projects" / "app" / "notes.json", claudeHead(uuid(9)), 1);

    EXPECT_EQ(describe(h.list()), (std::vector<std::string>{"codex " + uuid(6) + " Codex conversation",
                                                            "claude " + uuid(1) + " Claude conversation"}));
}

TEST(RecentConversations, DuplicatesKeepTheNewestAndAtMostThirtyAreListed) {
    Home h;
    h.claudeFile("one", claudeHead(uuid(100)) + R"({"customTitle":"older copy"})" "\n", 500, "p1");
    h.claudeFile("two", claudeHead(uuid(100)) + R"({"customTitle":"newer copy"})" "\n", 400, "p2");
    // The same id under another agent is another conversation.
    h.codexFile("same", codexHead(uuid(100)), 450);
    for (int i = 0; i < 35; ++i) h.codexFile("n" + std::to_string(i), codexHead(uuid(i)), i);
    const auto found = h.list();
    ASSERT_EQ(found.size(), 30u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(found[static_cast<std::size_t>(i)].id, uuid(i));

    Home few;
    few.claudeFile("one", claudeHead(uuid(100)) + R"({"customTitle":"older copy"})" "\n", 500, "p1");
    few.claudeFile("two", claudeHead(uuid(100)) + R"({"customTitle":"newer copy"})" "\n", 400, "p2");
    few.codexFile("same", codexHead(uuid(100)), 450);
    EXPECT_EQ(describe(few.list()), (std::vector<std::string>{"claude " + uuid(100) + " newer copy",
                                                              "codex " + uuid(100) + " Codex conversation"}));
}

TEST(RecentConversations, MissingFoldersGiveNothing) {
    Home h;
    EXPECT_TRUE(h.list().empty());
    h.codexFile("a", codexHead(uuid(1)), 1);
    EXPECT_EQ(h.list().size(), 1u);
}

TEST(RecentConversations, LinkedAgentFoldersAreResolvedOnceAtTheStart) {
    Home h;
    // ~/.claude may itself be a link into a dotfiles folder; its parent is resolved.
    const auto real = fs::path(h.dir.path()) / "real-home";
    fs::create_directories(real);
    fs::create_directory_symlink(real, fs::path(h.dir.path()) / "link-home");
    const auto claude = fs::path(h.dir.path()) / "link-home" / ".claude";
    h.write(real / ".claude" / "projects" / "app" / "a.jsonl", claudeHead(uuid(1)), 1);
    RecentConversations recent(boost::asio::system_executor(), claude, h.codex);
    EXPECT_EQ(recent.claude(), fs::canonical(real) / ".claude");
    EXPECT_EQ(recent.listNow(folder).size(), 1u);
}

TEST(RecentConversations, BoundedReadsOfOneFile) {
    Home h;
    const auto file = h.write(fs::path(h.dir.path()) / "f.txt", "first\nsecond\nthird\n", 1);
    const auto oneLine = h.write(fs::path(h.dir.path()) / "one.txt", "abcdefghij", 1);
    fs::create_symlink(file, fs::path(h.dir.path()) / "link.txt");
    struct Case {
        std::string name;
        fs::path path;
        std::size_t limit;
        bool tail;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"head within the limit", file, 100, false, "first\nsecond\nthird\n"},
        {"head cut at the limit", file, 8, false, "first\nse"},
        {"tail of a shorter file is the whole file", file, 100, true, "first\nsecond\nthird\n"},
        {"tail starts after the first line feed", file, 10, true, "third\n"},
        {"tail without a line feed is kept whole", oneLine, 4, true, "ghij"},
        {"a link is not followed", fs::path(h.dir.path()) / "link.txt", 100, false, std::nullopt},
        {"a folder is no file", fs::path(h.dir.path()), 100, false, std::nullopt},
        {"a missing file", fs::path(h.dir.path()) / "none", 100, false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto bytes = RecentConversations::readBytes(c.path, c.limit, c.tail);
        if (!c.expected) {
            EXPECT_FALSE(bytes) << c.name;
            continue;
        }
        ASSERT_TRUE(bytes) << c.name;
        EXPECT_EQ(bytes->toString(), *c.expected) << c.name;
    }
}

}  // namespace
}  // namespace nuvik::host
