// The enricher over a fixture home: configuration, transcript location,
// pages with their coverage, and the cached tail summary.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Claude/ClaudeHome.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using testing::jsonLine;
using testing::writeFile;

Json prompt(const std::string& uuid, const std::string& text) {
    return {{"type", "user"}, {"uuid", uuid}, {"timestamp", "2026-03-01T10:00:00Z"},
            {"message", {{"role", "user"}, {"content", text}}}};
}
Json reply(const std::string& uuid, const std::string& text, std::optional<std::string> model = std::nullopt,
           const std::string& timestamp = "2026-03-01T10:00:01Z") {
    Json record = {{"type", "assistant"}, {"uuid", uuid}, {"timestamp", timestamp},
                   {"message", {{"role", "assistant"}, {"content", Json::array({{{"type", "text"}, {"text", text}}})}}}};
    if (model) record["message"]["model"] = *model;
    return record;
}
// Filler the size of `bytes`, as one JSON line of another record type.
std::string filler(std::size_t bytes) {
    Json record = {{"type", "progress"}, {"data", ""}};
    record["data"] = std::string(bytes - record.dump().size() - 1, 'f');
    return jsonLine(record);
}

struct ClaudeFiles : ::testing::Test {
    testing::ClaudeHome fixture;
};

TEST_F(ClaudeFiles, FindsTheExecutableOnlyAtItsFixedPlaces) {
    const fs::path local = fixture.home / ".local/bin/claude";
    const bool systemWide = fs::exists("/usr/local/bin/claude") || fs::exists("/opt/homebrew/bin/claude");
    if (!systemWide) { EXPECT_EQ(ClaudeCodeEnricher::Configuration::findClaude(fixture.home), std::nullopt); }

    fs::create_directories(local.parent_path());
    writeFile(local, "#!/bin/sh\n");
    ::chmod(local.c_str(), 0600);  // not executable
    if (!systemWide) { EXPECT_EQ(ClaudeCodeEnricher::Configuration::findClaude(fixture.home), std::nullopt); }
    ::chmod(local.c_str(), 0700);
    EXPECT_EQ(ClaudeCodeEnricher::Configuration::findClaude(fixture.home), local.string());

    const auto standard = ClaudeCodeEnricher::Configuration::standard(fixture.home);
    EXPECT_EQ(standard.baseDirectory, fixture.home / ".claude");
    EXPECT_EQ(standard.claudeExecutable, local.string());
    EXPECT_EQ(standard.transcriptTailBytes, 4'194'304);
    EXPECT_EQ(standard.titleTailBytes, 1'048'576);
    EXPECT_EQ(standard.titleHeadBytes, 524'288);
}

TEST_F(ClaudeFiles, LocatesTranscriptsDirectlyThenByScanning) {
    auto enricher = fixture.enricher();
    auto locate = [&](std::string id, std::optional<std::string> cwd) {
        return fixture.pool.run([&]() { return enricher->transcriptPath(id, cwd); });
    };
    const std::string id = "0f6c3e1a-77aa-4b1e";
    const fs::path direct = fixture.base / "projects/-Users-dev-my-app-web" / (id + ".jsonl");
    writeFile(direct, jsonLine(prompt("u", "hi")));
    EXPECT_EQ(locate(id, "/Users/dev/my_app.web"), direct.string());

    // Started elsewhere: found by the scan, with or without a working directory.
    EXPECT_EQ(locate(id, "/somewhere/else"), direct.string());
    EXPECT_EQ(locate(id, std::nullopt), direct.string());
    EXPECT_EQ(locate("missing-id", "/Users/dev/my_app.web"), std::nullopt);

    // Ids that could leave the folder are refused before any file access.
    writeFile(fixture.base / "projects/p/a.b.jsonl", "x\n");
    for (const std::string& bad : {std::string(65, 'a'), std::string("a.b"), std::string("a_b"), std::string("../p/a")})
        EXPECT_EQ(locate(bad, std::nullopt), std::nullopt) << bad;

    // Two folders hold the file: the first one listed wins.
    const std::string twice = "twice";
    writeFile(fixture.base / "projects/one" / (twice + ".jsonl"), "x\n");
    writeFile(fixture.base / "projects/two" / (twice + ".jsonl"), "x\n");
    std::string firstListed;
    for (const auto& entry : fs::directory_iterator(fixture.base / "projects"))
        if (fs::exists(entry.path() / (twice + ".jsonl"))) {
            firstListed = (entry.path() / (twice + ".jsonl")).string();
            break;
        }
    EXPECT_EQ(locate(twice, std::nullopt), firstListed);
}

TEST_F(ClaudeFiles, PagesReadTheWindowAndReportCoverage) {
    auto enricher = fixture.enricher();
    const fs::path path = fixture.transcript("/w", "page");
    // 3 MiB: read whole with the 4 MiB window.
    std::string bytes = jsonLine(prompt("first", "the very first prompt")) + filler(3 << 20) + jsonLine(reply("last", "done"));
    writeFile(path, bytes);
    auto read = [&](int limit, TranscriptReading reading) {
        return fixture.pool.run([&]() { return enricher->transcript(path.string(), limit, reading); });
    };
    TranscriptReading reading;
    reading.report = std::make_shared<TranscriptReading::Report>();
    auto entries = read(100, reading);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.front().id, "first");
    EXPECT_EQ(reading.report->covered(), true);

    // 5 MiB: only the last 4 MiB, and the report says so.
    writeFile(path, jsonLine(prompt("first", "the very first prompt")) + filler(5 << 20) + jsonLine(reply("last", "done")));
    reading.report = std::make_shared<TranscriptReading::Report>();
    entries = read(100, reading);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().id, "last:0");
    EXPECT_EQ(reading.report->covered(), false);

    // A caller's window replaces the configured one.
    writeFile(path, jsonLine(prompt("first", "early")) + filler(1 << 20) + jsonLine(prompt("late", "late")));
    TranscriptReading narrow;
    narrow.tailBytes = 1'048'576;
    narrow.report = std::make_shared<TranscriptReading::Report>();
    entries = read(100, narrow);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().id, "late");
    EXPECT_EQ(narrow.report->covered(), false);
    EXPECT_EQ(read(1, {}).size(), 1u);

    // Not a regular file: an empty page, and no coverage stored.
    const fs::path folder = fixture.base / "projects/folder.jsonl";
    fs::create_directories(folder);
    const fs::path pipe = fixture.base / "projects/pipe.jsonl";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const auto& odd : {folder, pipe, fixture.base / "projects/none.jsonl"}) {
        TranscriptReading probe;
        probe.report = std::make_shared<TranscriptReading::Report>();
        EXPECT_TRUE(fixture.pool.run([&]() { return enricher->transcript(odd.string(), 100, probe); }).empty());
        EXPECT_EQ(probe.report->covered(), std::nullopt);
    }
}

TEST_F(ClaudeFiles, SummaryTakesTitlesFromTailAndHead) {
    auto enricher = fixture.enricher(fixture.configuration(4 << 20, 4096, 4096));
    const fs::path path = fixture.transcript("/w", "titles");
    auto summary = [&] { return fixture.pool.run([&]() { return enricher->tailSummary(path.string()); }); };

    // The custom title was set near the start; the tail does not hold it.
    writeFile(path, jsonLine({{"type", "custom-title"}, {"customTitle", "Named early"}}) +
                        jsonLine(prompt("u1", "head prompt")) + filler(20'000) + jsonLine(prompt("u2", "tail prompt")) +
                        jsonLine(reply("a1", "latest reply", "claude-opus-4-5")));
    auto result = summary();
    EXPECT_EQ(result.titles.customTitle, "Named early");
    EXPECT_EQ(result.titles.firstPrompt, "head prompt");  // the head's first prompt wins
    EXPECT_EQ(result.titles.lastAssistant, "latest reply");
    ASSERT_TRUE(result.model);
    EXPECT_EQ(result.model->name, "claude-opus-4-5");

    // AI title and a prompt in the tail: the head is not read.
    writeFile(path, jsonLine(prompt("u1", "head prompt")) + filler(20'000) +
                        jsonLine({{"type", "ai-title"}, {"aiTitle", "From the tail"}}) +
                        jsonLine(prompt("u2", "tail prompt")));
    result = summary();
    EXPECT_EQ(result.titles.aiTitle, "From the tail");
    EXPECT_EQ(result.titles.firstPrompt, "tail prompt");
    EXPECT_FALSE(result.titles.customTitle);

    // A folder gives the empty summary and no cache entry.
    const auto before = fixture.pool.run([&]() { return enricher->cacheSizes(); });
    fs::create_directories(fixture.base / "projects/dir.jsonl");
    EXPECT_EQ(fixture.pool.run([&]() { return enricher->tailSummary((fixture.base / "projects/dir.jsonl").string()); }),
              ClaudeCodeEnricher::TailSummary{});
    EXPECT_EQ(fixture.pool.run([&]() { return enricher->cacheSizes(); }), before);
}

TEST_F(ClaudeFiles, SummaryIsCachedByFileIdentitySizeAndTime) {
    auto enricher = fixture.enricher();
    const fs::path path = fixture.transcript("/w", "cached");
    auto summary = [&] { return fixture.pool.run([&]() { return enricher->tailSummary(path.string()); }); };
    const Date stamp = testing::systemNow() - std::chrono::hours(1);
    writeFile(path, jsonLine(reply("a1", "first answer")));
    testing::setModified(path, stamp);
    EXPECT_EQ(summary().titles.lastAssistant, "first answer");

    // Same size and time: the cached summary stands, though the bytes differ.
    writeFile(path, jsonLine(reply("a1", "other answer")));
    testing::setModified(path, stamp);
    EXPECT_EQ(summary().titles.lastAssistant, "first answer");

    // Another time: summarised again.
    testing::setModified(path, stamp + std::chrono::seconds(1));
    EXPECT_EQ(summary().titles.lastAssistant, "other answer");
}

TEST_F(ClaudeFiles, ModelIsCarriedOverWhileTheFileOnlyGrows) {
    auto enricher = fixture.enricher(fixture.configuration(4 << 20, 8192, 4096));
    const fs::path path = fixture.transcript("/w", "model");
    auto model = [&] { return fixture.pool.run([&]() { return enricher->tailSummary(path.string()); }).model; };
    const std::string named = jsonLine(reply("a1", "hi", "claude-opus-4-5"));
    writeFile(path, jsonLine(prompt("u", "go")) + named);
    const auto first = model();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->observedAt);

    // Grew by less than the tail: the model line scrolled out but is intact.
    writeFile(path, filler(6000), true);
    EXPECT_EQ(model(), first);
    writeFile(path, filler(6000), true);
    EXPECT_EQ(model(), first);

    // Touched without growing: rebuilt from the same windows, the carried model is gone.
    testing::setModified(path, testing::systemNow() + std::chrono::seconds(5));
    EXPECT_EQ(model(), std::nullopt);

    // Growth beyond the tail window loses it too.
    writeFile(path, jsonLine(prompt("u", "go")) + named);
    ASSERT_EQ(model(), first);
    writeFile(path, filler(9000), true);
    EXPECT_EQ(model(), std::nullopt);

    // A new file (new inode) at the path does not inherit it, though it
    // grew no more than a tail.
    writeFile(path, jsonLine(prompt("u", "go")) + named + filler(6000));
    ASSERT_EQ(model(), first);
    const fs::path replacement = path.string() + ".new";
    writeFile(replacement, jsonLine(prompt("u", "go")) + named + filler(6000) + filler(6000));
    fs::rename(replacement, path);
    EXPECT_EQ(model(), std::nullopt);

    // A model without an observation time is never carried.
    Json untimed = reply("a2", "hi", "claude-opus-4-5");
    untimed.erase("timestamp");
    writeFile(path, jsonLine(untimed));
    ASSERT_TRUE(model());
    writeFile(path, filler(6000), true);
    ASSERT_TRUE(model());
    writeFile(path, filler(6000), true);
    EXPECT_EQ(model(), std::nullopt);
}

TEST_F(ClaudeFiles, TitleCacheStartsOverPastItsBound) {
    auto enricher = fixture.enricher(fixture.configuration(4 << 20, 4096, 4096));
    const fs::path folder = fixture.base / "projects/many";
    fs::create_directories(folder);
    for (int i = 0; i <= 2'048; ++i) {
        const fs::path path = folder / (std::to_string(i) + ".jsonl");
        writeFile(path, jsonLine(prompt("u", "prompt " + std::to_string(i))));
        EXPECT_EQ(fixture.pool.run([&]() { return enricher->tailSummary(path.string()); }).titles.firstPrompt,
                  "prompt " + std::to_string(i));
        if (i == 2'047) { EXPECT_EQ(fixture.pool.run([&]() { return enricher->cacheSizes(); }).first, 2'048u); }
    }
    EXPECT_EQ(fixture.pool.run([&]() { return enricher->cacheSizes(); }).first, 1u);
}

}  // namespace
}  // namespace nuvik::host
