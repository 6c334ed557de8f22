// Repository catalog and logo records, and the logo search paths.
#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/repos/RepoCatalog.hpp"
#include "nuvik/repos/RepoLogoCandidates.hpp"

namespace nuvik {
namespace {

using test::wire;
using test::read;

TEST(RepoCatalog, FullCatalogEncodesUnderItsKeys) {
    RepoEntry e{"/home/u/shop", "shop", RepoEntry::Kind::git,
                std::vector<WorktreeEntry>{{"/home/u/shop", "main", true}, {"/home/u/wt", std::nullopt, false}},
                DateCoding::parse("2026-03-04T05:06:07Z"), RepoLogoInfo{"0123456789abcdef", "image/png", 120}};
    RepoCatalog c{{e, {"/tmp/notes", "notes", RepoEntry::Kind::folder, std::nullopt, std::nullopt, std::nullopt}},
                  DateCoding::parse("2026-03-04T05:06:08Z").value()};
    const char* json =
        R"({"asOf":"2026-03-04T05:06:08Z","repos":[{"id":"/home/u/shop","kind":"git","lastSeenAt":"2026-03-04T05:06:07Z",)"
        R"("logo":{"byteCount":120,"contentType":"image/png","hash":"0123456789abcdef"},"name":"shop",)"
        R"("worktrees":[{"branch":"main","isMain":true,"path":"/home/u/shop"},{"isMain":false,"path":"/home/u/wt"}]},)"
        R"({"id":"/tmp/notes","kind":"folder","name":"notes"}]})";
    EXPECT_EQ(wire(c), json);
    auto back = read<RepoCatalog>(json);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c);
}

TEST(RepoCatalog, KindIsLenientForStringsOnly) {
    auto e = read<RepoEntry>(R"({"id":"i","name":"n","kind":"svn","worktrees":null})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, RepoEntry::Kind::unknown);
    EXPECT_EQ(wire(*e), R"({"id":"i","kind":"unknown","name":"n"})");
    EXPECT_EQ(fromRawValue<RepoEntry::Kind>("svn"), std::nullopt);
    EXPECT_EQ(fromRawValue<RepoEntry::Kind>("unknown"), RepoEntry::Kind::unknown);

    const char* refused[] = {
        R"({"id":"i","name":"n","kind":1})",
        R"({"id":"i","name":"n","kind":null})",
        R"({"id":"i","name":"n"})",
    };
    for (const char* json : refused) {
        EXPECT_FALSE(read<RepoEntry>(json)) << json;
        EXPECT_FALSE(read<RepoCatalog>(std::string(R"({"asOf":"2026-01-01T00:00:00Z","repos":[)") + json + "]}"));
    }
}

TEST(RepoCatalog, RequiredKeysAndNoLimitsOnDecode) {
    EXPECT_FALSE(read<WorktreeEntry>(R"({"path":"/a"})"));
    auto w = read<WorktreeEntry>(R"({"path":"/a","branch":null,"isMain":false})");
    ASSERT_TRUE(w);
    EXPECT_EQ(wire(*w), R"({"isMain":false,"path":"/a"})");
    EXPECT_FALSE(read<RepoCatalog>(R"({"repos":[]})"));

    std::string many = R"({"asOf":"2026-01-01T00:00:00Z","repos":[)";
    for (int i = 0; i < 300; ++i) many += std::string(i ? "," : "") + R"({"id":"x","name":"x","kind":"git"})";
    many += "]}";
    auto big = read<RepoCatalog>(many);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->repos.size(), 300u);
}

TEST(RepoLogo, CarriesDataAsBase64) {
    RepoLogo logo{"/r", "00ff", "image/jpeg", Data({0xFF, 0xD8, 0xFF})};
    EXPECT_EQ(wire(logo), R"({"contentType":"image/jpeg","data":"/9j/","hash":"00ff","repoId":"/r"})");
    EXPECT_EQ(*read<RepoLogo>(R"({"contentType":"image/jpeg","data":"/9j/","hash":"00ff","repoId":"/r"})"), logo);
    EXPECT_FALSE(read<RepoLogo>(R"({"contentType":"image/jpeg","data":"/9j","hash":"00ff","repoId":"/r"})"));
    EXPECT_FALSE(read<RepoLogo>(R"({"contentType":"image/jpeg","data":"!!!!","hash":"00ff","repoId":"/r"})"));
}

TEST(RepoLogoCandidates, AppDirectoriesDropHiddenSortAndKeepDuplicates) {
    using RepoLogoCandidates::appDirectories;
    EXPECT_EQ(appDirectories({"web", ".git", "Admin", "api", "web"}),
              (std::vector<std::string>{"Admin", "api", "web", "web"}));
    // "é" composed and decomposed sort as one text, after every ASCII name.
    EXPECT_EQ(appDirectories({"e\u0301t", "z", "\u00e9a"}), (std::vector<std::string>{"z", "\u00e9a", "e\u0301t"}));
    EXPECT_EQ(appDirectories({"j", "i", "h", "g", "f", "e", "d", "c", "b", "a"}),
              (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
}

TEST(RepoLogoCandidates, PathsAreRootThenEachAppInOrder) {
    auto none = RepoLogoCandidates::paths({});
    ASSERT_EQ(none.size(), 23u);
    EXPECT_EQ(none.front(), "apple-touch-icon.png");
    EXPECT_EQ(none[14], "logo.jpg");
    EXPECT_EQ(none.back(), "images/logo.png");

    auto ten = RepoLogoCandidates::paths({"k", "j", "i", "h", "g", "f", "e", "d", "c", "b"});
    ASSERT_EQ(ten.size(), 71u);
    EXPECT_EQ(ten[23], "apps/b/public/apple-touch-icon.png");
    EXPECT_EQ(ten[28], "apps/b/assets/images/icon.png");
    EXPECT_EQ(ten[29], "apps/c/public/apple-touch-icon.png");
    EXPECT_EQ(ten.back(), "apps/i/assets/images/icon.png");
}

}  // namespace
}  // namespace nuvik
