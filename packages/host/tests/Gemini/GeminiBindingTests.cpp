#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include "Files/ISODate.hpp"
#include "Gemini/GeminiBinding.hpp"
#include "Gemini/GeminiTerminalProcess.hpp"
#include "support/ChildProcess.hpp"

using namespace std::string_literals;

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using GeminiTerminalProcess::OpenConversations;

const std::string idA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string idB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string idC = "16fd2706-8baf-433b-82eb-8c7fada847da";
const std::string upperA = "0F8FAD5B-D9CB-469F-A165-70867728950E";

Date at(std::string_view text) { return *ISODate::parse(text); }

TEST(GeminiOpenFiles, ParsesFieldListings) {
    const std::string base = "/home/u/.gemini/antigravity-cli";
    const std::string fields =
        // Before any process set: ignored.
        "f1\0tREG\0aw\0n"s + base + "/presence/" + idC + ".lock\0"s +
        // A presence lock in upper case, and a brain file that does not count beside it.
        "p123\0f7\0tREG\0aw\0n"s + base + "/presence/" + upperA + ".lock\0"s + "f8\0tREG\0ar\0n"s + base + "/brain/" +
        idB + "/x.md\0"s +
        // Read-only lock: neither kind.
        "p200\0f3\0tREG\0ar\0n"s + base + "/presence/" + idA + ".lock\0"s +
        // Only a brain directory: its fallback id.
        "p300\0f3\0tDIR\0ar\0n"s + base + "/brain/" + idB + "\0"s +
        // Conversation files count only when written.
        "p400\0f3\0tREG\0au\0n"s + base + "/conversations/" + idC + ".pb\0"s + "p401\0f3\0tREG\0ar\0n"s + base +
        "/conversations/" + idC + ".pb\0"s +
        // A lock one folder deeper is not a lock.
        "p500\0f3\0tREG\0aw\0n"s + base + "/presence/" + idA + "/x.lock\0"s +
        // An unreadable pid hides its files; outside names and bad UTF-8 are skipped.
        "pNaN\0f3\0tREG\0aw\0n"s + base + "/presence/" + idA + ".lock\0"s + "p600\0f3\0tREG\0aw\0n/tmp/presence/"s +
        idA + ".lock\0"s + "f4\0tREG\0aw\0n"s + base + "/presence/\xff.lock\0"s + "f5\0\n\ntREG\0\naw\0\nn"s + base +
        "/presence/" + idB + ".lock\0"s;
    EXPECT_EQ(GeminiTerminalProcess::parseOpenConversationIDs(fields, base),
              (OpenConversations{{123, {idA}}, {300, {idB}}, {400, {idC}}, {600, {idB}}}));
}

TEST(GeminiOpenFiles, RecognisesTheResolvedBase) {
    testing::TemporaryDirectory dir;
    const fs::path real = fs::path(dir.path()) / "real";
    fs::create_directories(real);
    const fs::path linked = fs::path(dir.path()) / "linked";
    fs::create_directory_symlink(real, linked);
    const std::string fields = "p9\0f3\0tREG\0aw\0n"s + real.string() + "/presence/" + idA + ".lock\0"s;
    EXPECT_EQ(GeminiTerminalProcess::parseOpenConversationIDs(fields, linked.string() + "/"),
              (OpenConversations{{9, {idA}}}));
}

// A real process standing for the agent: it holds a presence lock open for
// appending and a conversation's brain folder for reading.
TEST(GeminiOpenFiles, ReadsALiveProcess) {
    testing::TemporaryDirectory dir;
    const fs::path base = fs::path(dir.path()) / ".gemini/antigravity-cli";
    fs::create_directories(base / "presence");
    fs::create_directories(base / "brain" / idB);
    const fs::path lock = base / "presence" / (upperA + ".lock");
    std::ofstream(lock) << "";
    const fs::path ready = fs::path(dir.path()) / "ready";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string script = "exec 3>>\"$1\"; exec 4<\"$2\"; : > \"$3\"; exec sleep 30";
        ::execl("/bin/sh", "sh", "-c", script.c_str(), "sh", lock.c_str(), (base / "brain" / idB).c_str(),
                ready.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 500 && !fs::exists(ready); ++i) ::usleep(10'000);
    ASSERT_TRUE(fs::exists(ready));
    // "sleep" replaced the shell only once the file exists; give exec a moment.
    GeminiTerminalProcess::Lookup lookup;
    for (int i = 0; i < 100; ++i) {
        lookup = GeminiTerminalProcess::openConversationIDsWithStatus({child, 9'999'999}, base);
        if (!lookup.ids.empty()) break;
        ::usleep(10'000);
    }
    const auto missingProc = GeminiTerminalProcess::openConversationIDsWithStatus({child}, base, "/nonexistent-proc");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // The lock wins over the brain folder; a vanished pid costs nothing.
    EXPECT_EQ(lookup.ids, (OpenConversations{{child, {idA}}}));
    EXPECT_TRUE(lookup.isComplete);
    EXPECT_TRUE(missingProc.ids.empty());
    EXPECT_FALSE(missingProc.isComplete);
    EXPECT_EQ(GeminiTerminalProcess::openConversationIDsWithStatus({}, base), GeminiTerminalProcess::Lookup{});
}

GeminiProcess process(std::int32_t pid, std::string cwd, std::string started = "2026-01-01T10:00:00Z",
                      std::optional<std::string> resume = std::nullopt) {
    return GeminiProcess{pid, std::move(cwd), at(started), std::move(resume), std::nullopt, std::nullopt};
}

TEST(GeminiBinding, DirectMatches) {
    const std::vector<GeminiProcess> processes{
        process(1, "/w"), process(2, "/w"),                 // both hold A open
        process(3, "/x", "2026-01-01T10:00:00Z", idC),      // nothing open: its resume id
        process(4, "/y", "2026-01-01T10:00:00Z", idB),      // two open: no candidate, resume id not consulted
        process(5, "/z"),
    };
    const OpenConversations open{{1, {idA}}, {2, {idA}}, {4, {idA, idC}}, {5, {}}};
    const auto direct = GeminiBinding::matchDirect(processes, open);
    EXPECT_EQ(direct.matches, (GeminiBinding::Matches{{3, idC}}));
    EXPECT_EQ(direct.claimed, (GeminiBinding::Claimed{idA, idC}));

    // A claimed id cannot be handed out by directory afterwards.
    GeminiBinding::Context context;
    context.metadata[idA] = {idA, std::nullopt, std::nullopt, at("2026-01-01T10:00:00Z"), {"/w"}, false};
    context.lastConversations["/w"] = idA;
    auto claimed = direct.claimed;
    auto matches = direct.matches;
    GeminiBinding::matchUnboundByCwd({process(1, "/w")}, context, claimed, matches,
                                     [](const std::string&) { return std::optional<Date>(); });
    EXPECT_FALSE(matches.contains(1));
}

TEST(GeminiBinding, WorkingDirectoryMatches) {
    testing::TemporaryDirectory dir;
    fs::create_directories(fs::path(dir.path()) / "proj");
    const fs::path real = fs::canonical(fs::path(dir.path()) / "proj");
    const fs::path link = fs::path(dir.path()) / "link";
    fs::create_directory_symlink(real, link);
    const std::string cwd = real.string();
    const std::string start = "2026-01-01T10:00:00Z";

    using Meta = GeminiParsers::ConversationMeta;
    auto meta = [&](const std::string& id, std::optional<std::string> updated, bool internal = false,
                    std::string path = "") {
        return Meta{id, std::nullopt, std::nullopt,
                    updated ? std::optional<Date>(at(*updated)) : std::nullopt,
                    {path.empty() ? cwd : path}, internal};
    };
    struct Case {
        std::string name;
        std::vector<Meta> metadata;
        std::optional<std::string> recent;
        std::map<std::string, std::string> transcripts;  // id -> modification time
        std::string processCwd;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"one recent hit", {meta(idA, "2026-01-01T09:59:30Z")}, std::nullopt, {}, cwd, idA},
        {"too old", {meta(idA, "2026-01-01T09:58:59Z")}, std::nullopt, {}, cwd, std::nullopt},
        {"exactly the cutoff", {meta(idA, "2026-01-01T09:59:00Z")}, std::nullopt, {}, cwd + "/", idA},
        {"internal", {meta(idA, "2026-01-01T10:00:30Z", true)}, std::nullopt, {}, cwd, std::nullopt},
        {"other directory", {meta(idA, "2026-01-01T10:00:30Z", false, "/elsewhere")}, std::nullopt, {}, cwd,
         std::nullopt},
        {"two hits, recent among them",
         {meta(idA, "2026-01-01T10:00:30Z"), meta(idB, "2026-01-01T10:00:40Z")},
         idB,
         {},
         cwd,
         idB},
        {"two hits, recent elsewhere",
         {meta(idA, "2026-01-01T10:00:30Z"), meta(idB, "2026-01-01T10:00:40Z")},
         idC,
         {{idC, "2026-01-01T10:05:00Z"}},
         cwd,
         std::nullopt},
        {"no hits, recent transcript fresh", {}, idC, {{idC, "2026-01-01T10:05:00Z"}}, cwd, idC},
        {"no hits, recent transcript old", {}, idC, {{idC, "2026-01-01T09:00:00Z"}}, cwd, std::nullopt},
        {"no hits, recent without transcript", {}, idC, {}, cwd, std::nullopt},
        {"no time but a fresh transcript", {meta(idA, std::nullopt)}, std::nullopt, {{idA, "2026-01-01T10:00:01Z"}},
         cwd, idA},
        {"no time and no transcript", {meta(idA, std::nullopt)}, std::nullopt, {}, cwd, std::nullopt},
        {"process reached through a link", {meta(idA, "2026-01-01T10:00:30Z")}, std::nullopt, {}, link.string(), idA},
        {"workspace written through the link", {meta(idA, "2026-01-01T10:00:30Z", false, link.string())},
         std::nullopt, {}, link.string(), idA},
    };
    for (const auto& c : cases) {
        GeminiBinding::Context context;
        for (const auto& m : c.metadata) context.metadata[m.id] = m;
        if (c.recent) context.lastConversations[cwd] = *c.recent;
        GeminiBinding::Claimed claimed;
        GeminiBinding::Matches matches;
        const auto transcripts = c.transcripts;
        GeminiBinding::matchUnboundByCwd({process(7, c.processCwd, start)}, context, claimed, matches,
                                         [transcripts](const std::string& id) -> std::optional<Date> {
                                             auto found = transcripts.find(id);
                                             if (found == transcripts.end()) return std::nullopt;
                                             return at(found->second);
                                         });
        auto bound = matches.find(7);
        EXPECT_EQ(bound == matches.end() ? std::nullopt : std::optional<std::string>(bound->second), c.expected)
            << c.name;
        if (c.expected) {
            EXPECT_TRUE(claimed.contains(*c.expected)) << c.name;
        }
    }

    // Two processes in one directory stay unbound, however clear the evidence.
    GeminiBinding::Context context;
    context.metadata[idA] = meta(idA, "2026-01-01T10:00:30Z");
    GeminiBinding::Claimed claimed;
    GeminiBinding::Matches matches;
    GeminiBinding::matchUnboundByCwd({process(7, cwd, start), process(8, link.string(), start)}, context, claimed,
                                     matches, [](const std::string&) { return std::optional<Date>(); });
    EXPECT_TRUE(matches.empty());
}

}  // namespace
}  // namespace nuvik::host
