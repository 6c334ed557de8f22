#include <string>

#include <gtest/gtest.h>

#include "Hooks/ClaudePermissionHook.hpp"

namespace nuvik::host {
namespace {

ClaudePermissionHook hookFor(const std::string& tool, const std::string& input) {
    auto value = JSONValue::decode(input);
    EXPECT_TRUE(value.has_value()) << input;
    return ClaudePermissionHook::make("s", "/w", tool, value.value_or(JSONValue()), std::nullopt);
}

const Date askedAt = Date(std::chrono::seconds(1'700'000'000));

TEST(PermissionEvidence, TextHelpers) {
    using PermissionText::firstLine;
    using PermissionText::lastPathComponent;
    EXPECT_EQ(firstLine("\n\nmake\nmake install"), "make");
    EXPECT_EQ(firstLine("a\r\nb\nc"), "a\r\nb");
    EXPECT_EQ(firstLine("\n\n"), "");
    EXPECT_EQ(firstLine("one"), "one");
    EXPECT_EQ(lastPathComponent("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(lastPathComponent("/a/b/"), "b");
    EXPECT_EQ(lastPathComponent("/"), "/");
    EXPECT_EQ(lastPathComponent(""), "");
    EXPECT_EQ(lastPathComponent("name"), "name");
}

TEST(PermissionEvidence, DescribesEachToolByItsFormattedFields) {
    struct Case {
        const char* tool;
        const char* input;
        const char* summary;
        const char* detail;
    } cases[] = {
        {"Bash", R"({"command":"make\nmake test","description":"Build it"})", "Build it", "make\nmake test"},
        {"Bash", R"({"command":"make\nmake test"})", "Run make", "make\nmake test"},
        {"Bash", R"({"command":"ls","timeout":5})", "Use Bash", R"({"command":"ls","timeout":5})"},
        {"PowerShell", R"({"command":"dir"})", "Run dir", "dir"},
        {"Write", R"({"file_path":"/a/b/c.txt","content":"hi"})", "Write c.txt", "/a/b/c.txt\n\nhi"},
        {"NotebookEdit", R"j({"notebook_path":"/n/x.ipynb","new_source":"print()"})j", "Edit x.ipynb",
         "/n/x.ipynb\n\nprint()"},
        {"WebFetch", R"({"url":"https://e.org/a"})", "Fetch https://e.org/a", "https://e.org/a"},
        {"WebSearch", R"({"query":"asio"})", "Search the web: asio", "asio"},
        {"ExitPlanMode", R"({"plan":"1. do"})", "Approve the plan", "1. do"},
        {"Edit", R"({"file_path":"/a/b.txt","old_string":"x\ny","new_string":"z"})", "Edit b.txt",
         "/a/b.txt\n- x\n- y\n+ z"},
        {"Edit", R"({"file_path":"/","old_string":"x\n","new_string":"z"})", "Edit /", "/\n- x\n- \n+ z"},
        {"MultiEdit", R"({"file_path":"/a/m.c","edits":[{"old_string":"a","new_string":"b"},{"old_string":"","new_string":"c"}]})",
         "Edit m.c", "/a/m.c\n- a\n+ b\n- \n+ c"},
        {"MultiEdit", R"({"file_path":"/a/m.c","edits":[]})", "Edit m.c", "/a/m.c"},
        {"MultiEdit", R"({"file_path":"/a/m.c","edits":[{"old_string":"a","new_string":"b","replace_all":true}]})",
         "Edit m.c", R"({"edits":[{"new_string":"b","old_string":"a","replace_all":true}],"file_path":"/a/m.c"})"},
        {"AskUserQuestion", R"({"questions":[{"question":"One?"},{"question":"Two?"},7]})",
         "Claude asks 2 questions (answer at the Mac)", "One?\nTwo?"},
        {"mcp__tool", R"({"a":1})", "Use mcp__tool", R"({"a":1})"},
        {"Bash", R"(["ls"])", "Use Bash", R"(["ls"])"},
    };
    for (const auto& c : cases) {
        auto [summary, detail] = hookFor(c.tool, c.input).describe();
        EXPECT_EQ(summary, c.summary) << c.tool << " " << c.input;
        EXPECT_EQ(detail, c.detail) << c.tool << " " << c.input;
    }
}

TEST(PermissionEvidence, SingleQuestionCardAndItsCompleteness) {
    const auto hook = hookFor("AskUserQuestion",
                              R"({"questions":[{"question":"Deploy?","header":"Release","options":[{"label":"Yes","description":"Ship it"},{"label":"No"}]}]})");
    auto question = hook.singleQuestion();
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->complete);
    EXPECT_EQ(question->choices, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(question->detail, "Deploy?\n\nRelease\n\nYes: Ship it");
    EXPECT_EQ(question->content, (PermissionRequest::Question{"Release", "Deploy?", {"Ship it", ""}, false}));
    const auto request = hook.permissionRequest("p1", askedAt);
    EXPECT_EQ(request.kind, PermissionRequest::Kind::question);
    EXPECT_EQ(request.summary, "Deploy?");
    EXPECT_EQ(request.evidenceComplete, true);
    EXPECT_EQ(request.question, question->content);
    EXPECT_EQ(request.choices, question->choices);

    // Each of these leaves the card unable to show the whole question.
    for (const char* input : {
             R"({"questions":[{"question":"Q","multiSelect":true,"options":[{"label":"A"}]}]})",
             R"({"questions":[{"question":"Q","options":[{"label":"A"},{"label":"A"}]}]})",
             R"({"questions":[{"question":"Q","options":[{"label":"A","icon":"x"}]}]})",
             R"({"questions":[{"question":"Q","options":[{"label":"A"},{"text":"B"}]}]})",
             R"({"questions":[{"question":"Q","options":[]}]})",
             R"({"questions":[{"question":"Q"}]})",
             R"({"questions":[{"question":"Q","header":1,"options":[{"label":"A"}]}]})",
             R"({"questions":[{"question":"Q","extra":1,"options":[{"label":"A"}]}]})",
             R"({"questions":[{"question":"Q","options":[{"label":"A"}]}],"metadata":{}})",
             R"({"questions":[{"question":"Q","options":[{"label":"A","description":5}]}]})",
         }) {
        const auto incomplete = hookFor("AskUserQuestion", input);
        ASSERT_TRUE(incomplete.singleQuestion()) << input;
        EXPECT_FALSE(incomplete.singleQuestion()->complete) << input;
        const auto shown = incomplete.permissionRequest("p", askedAt);
        EXPECT_EQ(shown.kind, PermissionRequest::Kind::question) << input;
        EXPECT_EQ(shown.evidenceComplete, false) << input;
        EXPECT_EQ(shown.question, std::nullopt) << input;
    }
    EXPECT_TRUE(hookFor("AskUserQuestion", R"({"questions":[{"question":"Q","multiSelect":false,"options":[{"label":"A"}]}]})")
                    .singleQuestion()
                    ->complete);
    for (const char* none : {R"({"questions":[{"question":"1"},{"question":"2"}]})", R"({"questions":[{}]})",
                             R"({"questions":[{"question":3}]})", "{}", R"({"questions":{}})"})
        EXPECT_FALSE(hookFor("AskUserQuestion", none).singleQuestion()) << none;
    EXPECT_FALSE(hookFor("Other", R"({"questions":[{"question":"Q","options":[{"label":"A"}]}]})").singleQuestion());
}

TEST(PermissionEvidence, TwoQuestionsAreAnIncompleteToolUse) {
    const auto request = hookFor("AskUserQuestion", R"({"questions":[{"question":"1"},{"question":"2"}]})")
                             .permissionRequest("p", askedAt);
    EXPECT_EQ(request.kind, PermissionRequest::Kind::toolUse);
    EXPECT_EQ(request.summary, "Claude asks 2 questions (answer at the Mac)");
    EXPECT_EQ(request.evidenceComplete, false);
}

TEST(PermissionEvidence, CutsClearEvidenceComplete) {
    const auto exact = hookFor("Bash", R"({"command":"x","description":")" + std::string(200, 'd') + "\"}")
                           .permissionRequest("p", askedAt);
    EXPECT_EQ(exact.summary, std::string(200, 'd'));
    EXPECT_EQ(exact.evidenceComplete, true);
    const auto over = hookFor("Bash", R"({"command":"x","description":")" + std::string(201, 'd') + "\"}")
                          .permissionRequest("p", askedAt);
    EXPECT_EQ(over.summary, std::string(199, 'd') + "\xE2\x80\xA6");
    EXPECT_EQ(over.evidenceComplete, false);
    // A two-line description is shown by its first line only.
    EXPECT_EQ(hookFor("Bash", R"({"command":"x","description":"a\nb"})").permissionRequest("p", askedAt).evidenceComplete,
              false);
    const auto longDetail = hookFor("Bash", R"({"command":")" + std::string(16'385, 'c') + "\"}")
                                .permissionRequest("p", askedAt);
    EXPECT_EQ(longDetail.detail.size(), 16'383u + 3u);
    EXPECT_EQ(longDetail.evidenceComplete, false);

    std::string options;
    for (int i = 0; i < 11; ++i) options += std::string(i ? "," : "") + R"({"label":"L)" + std::to_string(i) + "\"}";
    const auto eleven = hookFor("AskUserQuestion", R"({"questions":[{"question":"Q","options":[)" + options + "]}]}")
                            .permissionRequest("p", askedAt);
    EXPECT_EQ(eleven.choices.size(), 10u);
    EXPECT_EQ(eleven.evidenceComplete, false);
    EXPECT_EQ(eleven.question, std::nullopt);

    auto cutName = ClaudePermissionHook::make("s", std::nullopt, std::string(130, 't'), *JSONValue::decode("{}"),
                                              std::nullopt);
    EXPECT_EQ(cutName.permissionRequest("p", askedAt).evidenceComplete, false);
}

TEST(PermissionEvidence, RequestCarriesIdTimeAndNoPages) {
    const auto request = hookFor("Bash", R"({"command":"ls"})").permissionRequest("hook-1", askedAt);
    EXPECT_EQ(request.id, "hook-1");
    EXPECT_EQ(request.askedAt, askedAt);
    EXPECT_EQ(request.tool, "Bash");
    EXPECT_EQ(request.kind, PermissionRequest::Kind::toolUse);
    EXPECT_TRUE(request.choices.empty());
    EXPECT_EQ(request.pages, std::nullopt);
    EXPECT_EQ(request.refusalChoice, std::nullopt);
    EXPECT_EQ(request.summary, "Run ls");
    EXPECT_EQ(request.evidenceComplete, true);
}

TEST(PermissionEvidence, OversizedQuestionBecomesThePlaceholder) {
    // Whole and within its character limits, but over the byte budget.
    std::string emoji;
    for (int i = 0; i < 1'500; ++i) emoji += "\xF0\x9F\x98\x80";
    std::string options;
    for (int i = 0; i < 10; ++i)
        options += std::string(i ? "," : "") + R"({"label":"L)" + std::to_string(i) + R"(","description":")" +
                   emoji + "\"}";
    const auto request = hookFor("AskUserQuestion", R"({"questions":[{"question":"Q","options":[)" + options + "]}]}")
                             .permissionRequest("p", askedAt);
    EXPECT_EQ(request.summary, "Question pending");
    EXPECT_EQ(request.detail, "Read and answer the question in the terminal on the Mac.");
    EXPECT_TRUE(request.choices.empty());
    EXPECT_EQ(request.evidenceComplete, false);
    EXPECT_EQ(request.id, "p");
}

}  // namespace
}  // namespace nuvik::host
