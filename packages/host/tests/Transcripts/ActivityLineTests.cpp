#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Transcripts/ActivityLine.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace {

TEST(ActivityLine, DescribesToolCalls) {
    struct Case {
        std::string name;
        std::string summary;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"Bash", "make test\nsecond line", "$ make test"},
        {"Bash", "", "Running a command"},
        {"exec_command", "\n\n \t npm   run\tbuild \u00a0\nnext", "$ npm run build"},
        {"local_shell_call", "ls\u2028rm -rf /", "$ ls"},
        {"run_command", "git status\r\n", "$ git status"},
        {"Edit", "/Users/me/src/app/main.cpp", "Editing main.cpp"},
        {"apply_patch", "src/dir/", "Editing dir"},
        {"Write", "/", "Editing /"},
        {"MultiEdit", "", "Editing"},
        {"Read", "notes/todo.md", "Reading todo.md"},
        {"read_file", "", "Reading"},
        {"Grep", "TODO|FIXME", "Searching TODO|FIXME"},
        {"Glob", "", "Glob"},
        {"WebFetch", "https://example.com/a/b", "Web \u00b7 https://example.com/a/b"},
        {"search_web", "", "search_web"},
        {"Agent", "Explore the parser", "Subagent \u00b7 Explore the parser"},
        {"Task", "", "Task"},
        {"Skill", "review", "/review"},
        {"Skill", "", "Skill"},
        {"mcp__tracker__create_issue", "", "tracker \u00b7 create_issue"},
        {"mcp__tracker__create__issue", "Fix it", "tracker \u00b7 create__issue \u00b7 Fix it"},
        {"mcp__x", "", "mcp__x"},
        {"mcp__x", "y", "mcp__x \u00b7 y"},
        {"tool", "summary", "tool \u00b7 summary"},
        {"Custom Tool", "", "Custom Tool"},
        {"  Odd\nname ", "a", "Odd name \u00b7 a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ActivityLine::tool(c.name, c.summary), c.expected) << c.name << " / " << c.summary;
}

TEST(ActivityLine, ToolLinesAreCutTo120Characters) {
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "\u00e9";
    const auto line = ActivityLine::tool("Bash", wide);
    EXPECT_EQ(text::graphemeCount(line), 120u);
    EXPECT_TRUE(line.starts_with("$ \u00e9"));
    EXPECT_TRUE(line.ends_with("\u00e9\u2026"));

    // Bytes that are not UTF-8 never leave as such.
    const auto repaired = ActivityLine::tool("Bash", "echo \xff\xfe");
    EXPECT_TRUE(text::isValidUTF8(repaired));
    EXPECT_TRUE(repaired.starts_with("$ echo "));
}

TEST(ActivityLine, FirstLineOfAReply) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"Done.\nDetails follow.", "Done."},
        {"***\n\n---\n", "---"},
        {"***\n___\n> \nHello **world**", "Hello world"},
        {"## Plan: `fix` the _parser_", "Plan: fix the parser"},
        {"See [the docs](https://example.com/x_y) now", "See the docs now"},
        {"[a [b](c) and [](d) and [e](f", "a [b and [](d) and [e](f"},
        {"[**](x)\nnext", "next"},
        {"\u00a0\t  \n\u2029  Indented   words\there  ", "Indented words here"},
        {"first\r\nsecond", "first"},
        {"", std::nullopt},
        {"  \n\t\n", std::nullopt},
        {"### \n> >\n`", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ActivityLine::firstLine(c.text), c.expected) << c.text;
}

TEST(ActivityLine, OnlyTheHeadOfAVeryLongReplyLineIsRead) {
    // Markers fill the first 2,000 characters of the line: it says nothing.
    EXPECT_EQ(ActivityLine::firstLine(std::string(2'000, '*') + "late words\nnext line"), "next line");
    EXPECT_EQ(ActivityLine::firstLine(std::string(1'999, '*') + "late words\nnext line"), "l");

    const auto cut = ActivityLine::firstLine(std::string(3'000, 'a'));
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(*cut, std::string(119, 'a') + "\u2026");
}

}  // namespace
}  // namespace nuvik::host
