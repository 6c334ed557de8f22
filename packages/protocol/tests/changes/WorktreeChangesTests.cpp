// Worktree change records: exact JSON forms, required keys, derived members.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../support/WireTestSupport.hpp"
#include "nuvik/changes/WorktreeChanges.hpp"

namespace nuvik {
namespace {

using test::wire;
using test::read;

Date at(const char* text) { return DateCoding::parse(text).value(); }

TEST(ChangedFile, JSONFormsTable) {
    using S = ChangedFile::Status;
    struct Case {
        ChangedFile value;
        const char* json;
    } cases[] = {
        {{"a.txt", std::nullopt, S::modified, false, std::nullopt, std::nullopt, std::nullopt},
         R"({"path":"a.txt","staged":false,"status":"modified"})"},
        {{"new/b.md", "old/b.md", S::renamed, true, 3, 1, "123:456:7:33188"},
         R"({"additions":3,"deletions":1,"originalPath":"old/b.md","path":"new/b.md","staged":true,"status":"renamed","version":"123:456:7:33188"})"},
        {{"l", std::nullopt, S::typeChanged, true, std::nullopt, std::nullopt, "absent"},
         R"({"path":"l","staged":true,"status":"typeChanged","version":"absent"})"},
        {{"u", std::nullopt, S::untracked, false, std::nullopt, std::nullopt, std::nullopt},
         R"({"path":"u","staged":false,"status":"untracked"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wire(c.value), c.json);
        auto back = read<ChangedFile>(c.json);
        ASSERT_TRUE(back) << c.json;
        EXPECT_EQ(*back, c.value);
    }
    auto nulls = read<ChangedFile>(
        R"({"path":"a.txt","staged":false,"status":"modified","originalPath":null,"additions":null,"version":null})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*nulls, cases[0].value);
}

TEST(ChangedFile, StatusFallsBackToUnknownOnlyForStrings) {
    for (const char* s : {"modified", "added", "deleted", "renamed", "copied", "typeChanged", "untracked", "conflicted", "unknown"})
        EXPECT_EQ(rawValue(fromRawValue<ChangedFile::Status>(s).value()), s);
    EXPECT_EQ(fromRawValue<ChangedFile::Status>("Modified"), std::nullopt);

    auto odd = read<ChangedFile>(R"({"path":"x","staged":false,"status":"ignored"})");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->status, ChangedFile::Status::unknown);
    EXPECT_EQ(wire(*odd), R"({"path":"x","staged":false,"status":"unknown"})");

    for (const char* json : {R"({"path":"x","staged":false,"status":3})", R"({"path":"x","staged":false,"status":null})",
                             R"({"path":"x","staged":false})", R"({"path":"x","status":"added"})",
                             R"({"staged":false,"status":"added"})", R"({"path":"x","staged":"no","status":"added"})"})
        EXPECT_FALSE(read<ChangedFile>(json)) << json;
}

TEST(ChangedFile, IdentityIsThePathAlone) {
    ChangedFile a{"p", std::nullopt, ChangedFile::Status::modified, false, std::nullopt, std::nullopt, "1"};
    ChangedFile b = a;
    b.version = "2";
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id(), b.id());
}

TEST(CommitRecords, SmallRecordsRequireEveryKey) {
    EXPECT_EQ(wire(CommitFile{"src/a.c", "1:2:3"}), R"({"path":"src/a.c","version":"1:2:3"})");
    EXPECT_EQ(wire(CommitSummary{"abc1234", "Fix"}), R"({"hash":"abc1234","subject":"Fix"})");
    EXPECT_EQ(wire(BranchComparison{"origin/main", 2, 5}), R"({"ahead":2,"behind":5,"ref":"origin/main"})");
    EXPECT_FALSE(read<CommitFile>(R"({"path":"a"})"));
    EXPECT_FALSE(read<CommitSummary>(R"({"hash":"a"})"));
    EXPECT_FALSE(read<BranchComparison>(R"({"ref":"r","ahead":1})"));
    EXPECT_FALSE(read<BranchComparison>(R"({"ref":"r","ahead":1.5,"behind":0})"));
}

WorktreeChanges sample() {
    PullRequestDetail pr{9, "PR", PullRequestBadge::State::open, PullRequestBadge::Checks::passing, {}, "main", std::nullopt};
    return WorktreeChanges("s1", "feature", BranchComparison{"origin/feature", 1, 0}, BranchComparison{"main", 3, 2},
                           false, false, std::nullopt,
                           {{"a", std::nullopt, ChangedFile::Status::added, true, 1, 0, "v"}}, std::nullopt, pr,
                           CommitSummary{"abc", "msg"}, at("2026-01-02T03:04:05Z"));
}

TEST(WorktreeChanges, EncodesAllFieldsAndCountsFilesWhenNoTotalIsGiven) {
    auto w = sample();
    EXPECT_EQ(w.totalFiles, 1);
    const char* json =
        R"({"branch":"feature","capturedAt":"2026-01-02T03:04:05Z","conflicted":false,)"
        R"("defaultBranch":{"ahead":3,"behind":2,"ref":"main"},)"
        R"("files":[{"additions":1,"deletions":0,"path":"a","staged":true,"status":"added","version":"v"}],)"
        R"("head":{"hash":"abc","subject":"msg"},"isDefaultBranch":false,)"
        R"("pullRequest":{"baseBranch":"main","checkRuns":[],"checks":"passing","number":9,"state":"open","title":"PR"},)"
        R"("sessionId":"s1","totalFiles":1,"upstream":{"ahead":1,"behind":0,"ref":"origin/feature"}})";
    EXPECT_EQ(wire(w), json);
    auto back = read<WorktreeChanges>(json);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, w);

    WorktreeChanges cut("s", std::nullopt, std::nullopt, std::nullopt, true, false, std::nullopt,
                        std::vector<ChangedFile>(300, ChangedFile{"f", {}, ChangedFile::Status::modified, false, {}, {}, {}}),
                        512, std::nullopt, std::nullopt, at("2026-01-02T03:04:05Z"));
    auto cutBack = read<WorktreeChanges>(wire(cut));
    ASSERT_TRUE(cutBack);
    EXPECT_EQ(cutBack->totalFiles, 512);
    EXPECT_EQ(cutBack->files.size(), 300u);

    auto later = w;
    later.capturedAt = at("2026-01-02T03:04:06Z");
    EXPECT_NE(later, w);
}

TEST(WorktreeChanges, RequiredKeysFailWhenMissing) {
    const std::string full = wire(sample());
    for (const char* key : {"totalFiles", "capturedAt", "files", "isDefaultBranch", "conflicted", "sessionId"}) {
        auto j = nlohmann::json::parse(full);
        j.erase(key);
        auto r = read<WorktreeChanges>(j.dump());
        ASSERT_FALSE(r) << key;
        EXPECT_EQ(r.error().kind, DecodingError::Kind::keyNotFound) << key;
    }
}

TEST(WorktreeChanges, BlocksWritesOnConflictOrOpenOperation) {
    auto w = sample();
    EXPECT_FALSE(w.blocksWrites());
    w.operation = "rebase";
    EXPECT_TRUE(w.blocksWrites());
    w.operation = "";
    EXPECT_TRUE(w.blocksWrites());
    w.operation.reset();
    w.conflicted = true;
    EXPECT_TRUE(w.blocksWrites());
}

}  // namespace
}  // namespace nuvik
