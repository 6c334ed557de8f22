// Diff records: exact JSON forms, lenient kinds, required keys, line counts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../support/WireTestSupport.hpp"
#include "nuvik/diff/FileDiff.hpp"

namespace nuvik {
namespace {

using test::wire;
using test::read;

TEST(DiffLine, JSONFormsTable) {
    using K = DiffLine::Kind;
    struct Case {
        DiffLine line;
        const char* json;
    } cases[] = {
        {{K::hunk, "@@ -1,2 +1,3 @@", std::nullopt, std::nullopt}, R"({"kind":"hunk","text":"@@ -1,2 +1,3 @@"})"},
        {{K::meta, "\\ No newline at end of file", std::nullopt, std::nullopt},
         R"({"kind":"meta","text":"\\ No newline at end of file"})"},
        {{K::added, "new", std::nullopt, 4}, R"({"kind":"added","newLine":4,"text":"new"})"},
        {{K::removed, "old", 3, std::nullopt}, R"({"kind":"removed","oldLine":3,"text":"old"})"},
        {{K::context, "", 1, 1}, R"({"kind":"context","newLine":1,"oldLine":1,"text":""})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wire(c.line), c.json);
        auto back = read<DiffLine>(c.json);
        ASSERT_TRUE(back) << c.json;
        EXPECT_EQ(*back, c.line);
    }
    auto odd = read<DiffLine>(R"({"kind":"moved","text":"x"})");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->kind, K::unknown);
    EXPECT_EQ(wire(*odd), R"({"kind":"unknown","text":"x"})");
    EXPECT_FALSE(read<DiffLine>(R"({"kind":1,"text":"x"})"));
    EXPECT_FALSE(read<DiffLine>(R"({"kind":"added"})"));
    EXPECT_EQ(fromRawValue<K>("moved"), std::nullopt);
    EXPECT_NE((DiffLine{K::context, "a", 1, 1}), (DiffLine{K::context, "a", 1, 2}));
}

TEST(FileDiff, RequiresTruncatedAndBinary) {
    FileDiff d{"s", "a.c", {{DiffLine::Kind::added, "x", std::nullopt, 1}}, true, false};
    const char* json =
        R"({"binary":false,"lines":[{"kind":"added","newLine":1,"text":"x"}],"path":"a.c","sessionId":"s","truncated":true})";
    EXPECT_EQ(wire(d), json);
    ASSERT_TRUE(read<FileDiff>(json));
    EXPECT_EQ(*read<FileDiff>(json), d);
    EXPECT_FALSE(read<FileDiff>(R"({"binary":false,"lines":[],"path":"a","sessionId":"s"})"));
    EXPECT_FALSE(read<FileDiff>(R"({"lines":[],"path":"a","sessionId":"s","truncated":false})"));
}

BranchDiff sample() {
    auto file = [](const char* path, std::size_t lines) {
        return BranchDiffFile{{path, std::nullopt, ChangedFile::Status::modified, false, 1, 1, std::nullopt},
                              std::vector<DiffLine>(lines, DiffLine{DiffLine::Kind::context, "c", 1, 1}),
                              false};
    };
    return BranchDiff("s", "feat", "origin/main", "0123456789ab", 4, {file("a", 3), file("b", 0), file("c", 5)},
                      std::nullopt, false, DateCoding::parse("2026-05-06T07:08:09Z").value());
}

TEST(BranchDiff, EncodesCountsLinesAndRequiresItsKeys) {
    auto d = sample();
    EXPECT_EQ(d.totalFiles, 3);
    EXPECT_EQ(d.lineCount(), 8);
    EXPECT_EQ(d.files[1].id(), "b");
    EXPECT_EQ(BranchDiff().lineCount(), 0);

    auto j = nlohmann::json::parse(wire(d));
    EXPECT_EQ(j["baseRef"], "origin/main");
    EXPECT_EQ(j["mergeBase"], "0123456789ab");
    EXPECT_EQ(j["capturedAt"], "2026-05-06T07:08:09Z");
    EXPECT_EQ(j["files"][0].dump(),
              R"({"binary":false,"file":{"additions":1,"deletions":1,"path":"a","staged":false,"status":"modified"},)"
              R"("lines":[{"kind":"context","newLine":1,"oldLine":1,"text":"c"},{"kind":"context","newLine":1,"oldLine":1,"text":"c"},)"
              R"({"kind":"context","newLine":1,"oldLine":1,"text":"c"}]})");
    auto back = read<BranchDiff>(wire(d));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);

    for (const char* key : {"mergeBase", "commits", "totalFiles", "baseRef", "truncated", "capturedAt", "files"}) {
        auto k = nlohmann::json::parse(wire(d));
        k.erase(key);
        EXPECT_FALSE(read<BranchDiff>(k.dump())) << key;
    }
    auto later = d;
    later.capturedAt += std::chrono::seconds(1);
    EXPECT_NE(later, d);

    auto big = d;
    big.files.resize(300, d.files[0]);
    big.totalFiles = 450;
    auto bigBack = read<BranchDiff>(wire(big));
    ASSERT_TRUE(bigBack);
    EXPECT_EQ(*bigBack, big);
}

}  // namespace
}  // namespace nuvik
