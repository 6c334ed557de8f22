// Handoff bodies: their JSON forms, required keys and computed totals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../support/WireTestSupport.hpp"
#include "nuvik/handoff/SessionHandoff.hpp"

namespace nuvik {
namespace {

using test::wire;
using test::read;

HandoffSummary summary() {
    HandoffSummary s;
    s.repoName = "shop";
    s.remoteURL = "https://github.com/o/shop.git";
    s.sourceBranch = "feature/x";
    s.headCommit = std::string(40, 'a');
    s.unpushedCommitCount = 2;
    s.uncommittedFileCount = 3;
    s.untrackedFileCount = 2;
    s.bundleBytes = 100;
    s.patchBytes = 20;
    s.untrackedBytes = 3;
    s.exportedAt = DateCoding::parse("2025-03-01T09:30:00Z").value();
    return s;
}

TEST(SessionHandoff, ExportRequestWithOnlyRequiredKeys) {
    auto r = read<HandoffExportRequest>(
        R"({"version":1,"includeUncommitted":true,"includeUntracked":false,"sessionId":null,"future":{"x":1}})");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->sessionId || r->worktreePath || r->note);
    EXPECT_EQ(wire(*r), R"({"includeUncommitted":true,"includeUntracked":false,"version":1})");
    EXPECT_FALSE(read<HandoffExportRequest>(R"({"includeUncommitted":true,"includeUntracked":false})"));
}

TEST(SessionHandoff, ExportResponseCarriesBytesAsBase64AndDatesInWholeSeconds) {
    HandoffExportResponse p;
    p.summary = summary();
    p.bundleRef = "refs/heads/feature/x";
    p.bundleData = Data();
    p.uncommittedPatch = Data::fromString("diff");
    p.untrackedFiles = {{"notes/a.md", Data::fromString("hi"), true}};
    const char* json =
        R"({"bundleData":"","bundleRef":"refs/heads/feature/x","summary":{"bundleBytes":100,"exportedAt":"2025-03-01T09:30:00Z",)"
        R"("headCommit":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","patchBytes":20,"remoteURL":"https://github.com/o/shop.git",)"
        R"("repoName":"shop","sourceBranch":"feature/x","uncommittedFileCount":3,"unpushedCommitCount":2,)"
        R"("untrackedBytes":3,"untrackedFileCount":2},"uncommittedPatch":"ZGlmZg==",)"
        R"("untrackedFiles":[{"content":"aGk=","isExecutable":true,"relativePath":"notes/a.md"}],"version":1})";
    EXPECT_EQ(wire(p), json);
    auto back = read<HandoffExportResponse>(json);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, p);
    EXPECT_TRUE(back->bundleData.empty());

    auto without = nlohmann::json::parse(json);
    without.erase("untrackedFiles");
    EXPECT_FALSE(read<HandoffExportResponse>(without.dump()));

    auto withFraction = p;
    withFraction.summary.exportedAt += std::chrono::milliseconds(500);
    EXPECT_NE(*read<HandoffExportResponse>(wire(withFraction)), withFraction);

    struct Bad {
        const char* key;
        const char* value;
    } bad[] = {{"bundleData", R"("ZGl\nmZg==")"}, {"bundleData", R"("ZG*mZg==")"}, {"uncommittedPatch", "null"}};
    for (const auto& b : bad) {
        auto j = nlohmann::json::parse(json);
        j[b.key] = nlohmann::json::parse(b.value);
        EXPECT_FALSE(read<HandoffExportResponse>(j.dump())) << b.key << " " << b.value;
    }
    auto noZone = nlohmann::json::parse(json);
    noZone["summary"]["exportedAt"] = "2025-03-01T09:30:00";
    EXPECT_FALSE(read<HandoffExportResponse>(noZone.dump()));
}

TEST(SessionHandoff, ImportBodiesRoundTrip) {
    HandoffImportRequest req;
    req.targetRepoPath = "/home/u/shop";
    req.handoff.summary = summary();
    req.handoff.bundleRef = "HEAD";
    req.writeHandoffNoteFile = true;
    auto j = nlohmann::json::parse(wire(req));
    EXPECT_FALSE(j.contains("branchName"));
    EXPECT_EQ(j["targetRepoPath"], "/home/u/shop");
    EXPECT_EQ(j["writeHandoffNoteFile"], true);
    EXPECT_EQ(*read<HandoffImportRequest>(wire(req)), req);

    HandoffImportResponse res;
    res.repoPath = "/home/u/shop";
    res.worktreePath = "/home/u/shop-wt";
    res.branch = "handoff/x-20250301-093000";
    res.headCommit = std::string(40, 'b');
    res.appliedCommitCount = 2;
    res.appliedPatch = true;
    res.appliedUntrackedCount = 1;
    res.readyPromptNote = "Continued";
    res.importedAt = DateCoding::parse("2025-03-01T09:31:00Z").value();
    EXPECT_EQ(wire(res),
              R"({"appliedCommitCount":2,"appliedPatch":true,"appliedUntrackedCount":1,"branch":"handoff/x-20250301-093000",)"
              R"("headCommit":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","importedAt":"2025-03-01T09:31:00Z",)"
              R"("readyPromptNote":"Continued","repoPath":"/home/u/shop","version":1,"worktreePath":"/home/u/shop-wt"})");
    EXPECT_EQ(*read<HandoffImportResponse>(wire(res)), res);
}

TEST(SessionHandoff, SummaryTotalsAddAndSaturate) {
    auto s = summary();
    EXPECT_EQ(s.totalUncommittedFiles(), 5);
    EXPECT_EQ(s.totalTransferBytes(), 123);
    s.bundleBytes = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(s.totalTransferBytes(), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace nuvik
