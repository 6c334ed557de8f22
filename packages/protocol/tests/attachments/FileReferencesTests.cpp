// File references found in transcript text, attachment lines and tool paths.
#include <gtest/gtest.h>

#include "nuvik/attachments/FileReferences.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik {
namespace {

using K = FileReference::Kind;
using Refs = std::vector<FileReference>;

TEST(FileReferences, ScanTable) {
    struct Case {
        const char* name;
        std::string text;
        Refs expected;
    } cases[] = {
        {"repeat then relative", "See /tmp/a.png and /tmp/a.png, then ./b.md.", {{"/tmp/a.png", K::image}, {"./b.md", K::document}}},
        {"quoted with space", R"(Open "/Users/x/My Notes.md" now)", {{"/Users/x/My Notes.md", K::document}}},
        {"web image", "![logo](https://example.com/logo.png)", {}},
        {"image without extension", "![shot](assets/shot)", {}},
        {"image target", "![shot](docs/shot.webp) and ~/notes/todo.txt", {{"docs/shot.webp", K::image}, {"~/notes/todo.txt", K::document}}},
        {"capitals", "Saved SHOT.PNG", {{"SHOT.PNG", K::image}}},
        {"first four by position",
         "a.md b.md c.md d.md e.md",
         {{"a.md", K::document}, {"b.md", K::document}, {"c.md", K::document}, {"d.md", K::document}}},
        {"not extensions", "x.tar.gz y.mdx z.pngs w.md-x v.md_y", {}},
        {"trailing full stop", "Read notes.md.", {{"notes.md", K::document}}},
        {"inside url", "see https://host.test/path/file.md here", {}},
        {"after colon or dot", "foo:bar.md a/b.mdx v1.2.md", {{"v1.2.md", K::document}}},
        {"parent relative", "../up/a.yml", {{"../up/a.yml", K::document}}},
        {"quoted home", R"(log in "~/logs/run 1.LOG")", {{"~/logs/run 1.LOG", K::document}}},
    };
    for (const auto& c : cases) EXPECT_EQ(FileReferences::scan(c.text), c.expected) << c.name;
}

TEST(FileReferences, ScanReadsOnlyTheFirstCharacters) {
    std::string text(16'380, 'x');
    text += " a.md";
    EXPECT_TRUE(FileReferences::scan(text).empty());
    std::string early(16'370, 'x');
    early += " a.md";
    EXPECT_EQ(FileReferences::scan(early), (Refs{{"a.md", K::document}}));
}

TEST(FileReferences, KindAndName) {
    EXPECT_EQ(FileReferences::kind("/a/B.JPEG"), K::image);
    EXPECT_EQ(FileReferences::kind("x.csv"), K::document);
    EXPECT_EQ(FileReferences::kind("main.c"), std::nullopt);
    EXPECT_EQ(FileReferences::kind("dir.md/file"), std::nullopt);
    EXPECT_EQ(FileReferences::kind("/a/.png"), std::nullopt);
    EXPECT_EQ(FileReferences::kind("/a/b.md/"), std::nullopt);

    EXPECT_EQ((FileReference{"image:abc", K::image}).name(), "Tool image");
    EXPECT_EQ((FileReference{"/a/b/", K::document}).name(), "b");
    EXPECT_EQ((FileReference{"/", K::document}).name(), "/");
    EXPECT_EQ((FileReference{"notes.md", K::document}).name(), "notes.md");
    EXPECT_EQ((FileReference{"/x/y.png", K::image}).id(), "/x/y.png");
}

TEST(FileReferences, SentAttachmentsSplitTrailingStoredPaths) {
    const std::string photo = "~/.local/share/Nuvik/attachments/s1/photo.png";
    const std::string notes = "~/.local/share/Nuvik/attachments/s1/notes.txt";
    auto split = FileReferences::sentAttachments("Look at these\n\n" + photo + "\n\"" + notes + "\"\n");
    EXPECT_EQ(split.caption, "Look at these\n");
    EXPECT_EQ(split.files, (Refs{{photo, K::image}, {notes, K::document}}));

    auto plain = FileReferences::sentAttachments("hi\n/tmp/attachments/s1/photo.png");
    EXPECT_EQ(plain.caption, "hi\n/tmp/attachments/s1/photo.png");
    EXPECT_TRUE(plain.files.empty());

    auto stamped = FileReferences::sentAttachments("hi\n/tmp/attachments/s1/20260101-120000-photo.png\n\n");
    EXPECT_EQ(stamped.caption, "hi");
    EXPECT_EQ(stamped.files, (Refs{{"/tmp/attachments/s1/20260101-120000-photo.png", K::image}}));

    std::string seven = "caption";
    for (int i = 0; i < 7; ++i) seven += "\n/data/Nuvik/attachments/s/f" + std::to_string(i) + ".md";
    auto capped = FileReferences::sentAttachments(seven);
    EXPECT_EQ(capped.caption, "caption\n/data/Nuvik/attachments/s/f0.md");
    ASSERT_EQ(capped.files.size(), 6u);
    EXPECT_EQ(capped.files.front().path, "/data/Nuvik/attachments/s/f1.md");

    EXPECT_EQ(FileReferences::sentAttachments("\n\n").caption, "\n\n");
    EXPECT_EQ(FileReferences::sentAttachments("x\n\n").caption, "x\n\n");
    // Not below an "attachments" folder two levels up: no split.
    EXPECT_TRUE(FileReferences::sentAttachments("/Nuvik/attachments/f.md").files.empty());
}

TEST(FileReferences, ReferencesOfEntries) {
    auto user = TranscriptEntry::make("1", TranscriptEntry::Role::user,
                                      "compare /tmp/a.md\n/d/Nuvik/attachments/s/shot.png");
    EXPECT_EQ(FileReferences::references(user),
              (Refs{{"/d/Nuvik/attachments/s/shot.png", K::image}, {"/tmp/a.md", K::document}}));

    auto tool = TranscriptEntry::make("2", TranscriptEntry::Role::tool, "edited x.md");
    tool.toolFilePaths = std::vector<std::string>{"main.c", "pic.GIF", "main.c"};
    EXPECT_EQ(FileReferences::references(tool), (Refs{{"main.c", K::document}, {"pic.GIF", K::image}}));
    tool.toolFilePaths = std::vector<std::string>{};
    EXPECT_TRUE(FileReferences::references(tool).empty());

    auto assistant = TranscriptEntry::make("3", TranscriptEntry::Role::assistant, "I wrote out/report.pdf");
    assistant.toolResult = ToolResult::make(false, std::nullopt, std::string("saved out/report.pdf and out/log.txt"), {});
    EXPECT_EQ(FileReferences::references(assistant), (Refs{{"out/report.pdf", K::document}, {"out/log.txt", K::document}}));

    // Only user messages carry attachment lines.
    auto notUser = TranscriptEntry::make("4", TranscriptEntry::Role::assistant, "/d/Nuvik/attachments/s/a.md");
    EXPECT_EQ(FileReferences::references(notUser), (Refs{{"/d/Nuvik/attachments/s/a.md", K::document}}));
}

}  // namespace
}  // namespace nuvik
