#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Agents/GeminiParsers.hpp"
#include "Files/ISODate.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace {

const std::string idA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string idB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

Date at(std::string_view text) { return *ISODate::parse(text); }

std::string lines(std::initializer_list<Json> records) {
    std::string out;
    for (const auto& record : records) out += record.dump() + "\n";
    return out;
}

TEST(GeminiMetadata, ParseDateAndPaths) {
    EXPECT_EQ(GeminiParsers::parseDate(Json("2026-03-01T10:00:00.123456+02:00")), at("2026-03-01T08:00:00.123456Z"));
    // Longer fractions are read (to the microsecond), never refused.
    EXPECT_EQ(GeminiParsers::parseDate(Json("2026-03-01T10:00:00.123456789Z")), at("2026-03-01T10:00:00.123456Z"));
    EXPECT_EQ(GeminiParsers::parseDate(Json("yesterday")), std::nullopt);
    EXPECT_EQ(GeminiParsers::parseDate(Json("v1.12")), std::nullopt);
    EXPECT_EQ(GeminiParsers::parseDate(Json(1700000000)), std::nullopt);
    EXPECT_EQ(GeminiParsers::parseDate(Json()), std::nullopt);

    const std::pair<std::string, std::string> paths[] = {
        {"/", "/"}, {"//", "/"}, {"/a/b//", "/a/b"}, {"", ""}, {"a/", "a"}, {"/a", "/a"}};
    for (const auto& [in, out] : paths) EXPECT_EQ(GeminiParsers::normalizePath(in), out) << in;
}

TEST(GeminiMetadata, ConversationIndex) {
    const std::string longTitle = std::string(150, 'a') + "\n\n  " + std::string(150, 'b');
    Json index = {{"conversations",
                   {{"0F8FAD5B-D9CB-469F-A165-70867728950E",
                     {{"summary",
                       {{"Title", longTitle},
                        {"Preview", "  last\tanswer \n"},
                        {"WorkspaceURIs",
                         {"/Users/a/proj/", "file:///Users/a/My%20Proj/", "https://x/y", "relative/path",
                          "file:///bad%zzescape", 7}},
                        {"UpdatedAt", "2026-01-01T00:00:00Z"},
                        {"Internal", true}}},
                      {"is_internal", false},
                      {"last_modified_time", "2026-02-02T00:00:00Z"}}},
                    {idB,
                     {{"summary", {{"WorkspaceURIs", "not-an-array"}, {"UpdatedAt", "2026-01-05T00:00:00Z"}}},
                      {"is_internal", "yes"},
                      {"last_modified_time", "garbage"}}},
                    {"not-a-uuid", {{"summary", Json::object()}}},
                    {"11111111-2222-3333-4444-555555555555", {{"is_internal", true}}},
                    {"22222222-2222-3333-4444-555555555555", {{"summary", "text"}}}}}};
    const auto map = GeminiParsers::metadata(index.dump());
    ASSERT_EQ(map.size(), 2u);
    const auto& a = map.at(idA);
    EXPECT_EQ(a.id, idA);
    ASSERT_TRUE(a.title);
    EXPECT_EQ(text::graphemeCount(*a.title), 200u);
    EXPECT_EQ(a.title->substr(a.title->size() - 3), "\u2026");
    EXPECT_EQ(a.title->find('\n'), std::string::npos);
    EXPECT_EQ(a.preview, "last answer");
    EXPECT_EQ(a.workspacePaths, (std::vector<std::string>{"/Users/a/proj", "/Users/a/My Proj"}));
    EXPECT_EQ(a.updatedAt, at("2026-02-02T00:00:00Z"));
    EXPECT_TRUE(a.isInternal);  // the summary's flag counts even when "is_internal" is false

    const auto& b = map.at(idB);
    EXPECT_FALSE(b.isInternal);  // a string is no flag
    EXPECT_EQ(b.title, std::nullopt);
    EXPECT_TRUE(b.workspacePaths.empty());
    EXPECT_EQ(b.updatedAt, at("2026-01-05T00:00:00Z"));  // falls back to the summary's time

    for (const std::string bad : {"", "[]", "{\"conversations\":[]}", "not json", "{\"x\":1}"})
        EXPECT_TRUE(GeminiParsers::metadata(bad).empty()) << bad;
}

TEST(GeminiMetadata, LastConversations) {
    Json map = {{"/Users/a/proj/", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
                {"relative", idB},
                {"/Users/a/other", "not-a-uuid"},
                {"/Users/a/num", 3},
                {"/", idB}};
    EXPECT_EQ(GeminiParsers::lastConversations(map.dump()),
              (std::map<std::string, std::string>{{"/Users/a/proj", idA}, {"/", idB}}));
    EXPECT_TRUE(GeminiParsers::lastConversations("[1]").empty());
}

TEST(GeminiMetadata, TurnStateFold) {
    using State = SessionState;
    struct Case {
        std::string name;
        std::vector<Json> lines;
        State state;
        std::optional<std::string> lastEventAt;
    };
    const Json noCalls = Json::array();
    const Case cases[] = {
        {"permission",
         {{{"type", "USER_INPUT"}, {"created_at", "2026-01-01T10:00:00Z"}},
          {{"type", "GENERIC"}, {"status", "waiting_for_user"}, {"created_at", "2026-01-01T10:01:00Z"}}},
         State::needsYou(NeedsYouReason::permission),
         "2026-01-01T10:01:00Z"},
        {"then idle",
         {{{"type", "GENERIC"}, {"status", "waiting_for_user"}, {"created_at", "2026-01-01T10:01:00Z"}},
          {{"type", "PLANNER_RESPONSE"}, {"status", "done"}, {"created_at", "2026-01-01T10:02:00Z"}}},
         State::idle(),
         "2026-01-01T10:02:00Z"},
        {"question",
         {{{"type", "PLANNER_RESPONSE"}, {"status", "DONE"}, {"tool_calls", {{{"name", "ask_question"}}}}}},
         State::needsYou(NeedsYouReason::question),
         std::nullopt},
        {"other call",
         {{{"type", "PLANNER_RESPONSE"}, {"status", "DONE"}, {"tool_calls", {{{"name", "run_command"}}}}}},
         State::working(),
         std::nullopt},
        {"planner waiting", {{{"type", "PLANNER_RESPONSE"}, {"status", "Waiting"}}}, State::needsYou(NeedsYouReason::input),
         std::nullopt},
        {"planner error", {{{"type", "PLANNER_RESPONSE"}, {"status", "failed"}}}, State::failed(), std::nullopt},
        {"planner running", {{{"type", "PLANNER_RESPONSE"}, {"status", "PENDING"}}}, State::working(), std::nullopt},
        {"tool cancelled", {{{"type", "GENERIC"}, {"status", "canceled"}}}, State::idle(), std::nullopt},
        {"tool no status", {{{"type", "GENERIC"}}}, State::working(), std::nullopt},
        {"system only sets a missing time",
         {{{"type", "SYSTEM_MESSAGE"}, {"created_at", "2026-01-01T09:00:00Z"}},
          {{"type", "SYSTEM_MESSAGE"}, {"created_at", "2026-01-01T11:00:00Z"}}},
         State::unknown(),
         "2026-01-01T09:00:00Z"},
        {"lower-case type", {{{"type", "user_input"}, {"created_at", "2026-01-01T09:00:00Z"}}}, State::unknown(),
         std::nullopt},
        {"bad time keeps the earlier",
         {{{"type", "USER_INPUT"}, {"created_at", "2026-01-01T09:00:00Z"}},
          {{"type", "GENERIC"}, {"status", "error"}, {"created_at", "soon"}}},
         State::working(),
         "2026-01-01T09:00:00Z"},
    };
    for (const auto& c : cases) {
        std::string bytes;
        for (const auto& line : c.lines) bytes += line.dump() + "\n";
        const auto status = GeminiParsers::turnStatus(bytes);
        EXPECT_EQ(status.state, c.state) << c.name;
        EXPECT_EQ(status.lastEventAt, c.lastEventAt ? std::optional<Date>(at(*c.lastEventAt)) : std::nullopt) << c.name;
    }
}

TEST(GeminiMetadata, ModelSlugsAndSessionModel) {
    using Split = std::pair<std::string, std::optional<std::string>>;
    const std::pair<std::string, Split> slugs[] = {
        {"gemini-3-pro-high", {"gemini-3-pro", "high"}},
        {"gemini-2.5-flash", {"gemini-2.5-flash", std::nullopt}},
        {"gemini-3-pro-HIGH", {"gemini-3-pro-HIGH", std::nullopt}},
        {"-high", {"-high", std::nullopt}},
        {"gemini-", {"gemini-", std::nullopt}},
        {"a..b-low", {"a..b-low", std::nullopt}},
        {"m-xhigh", {"m", "xhigh"}},
        {"plain", {"plain", std::nullopt}},
    };
    for (const auto& [slug, split] : slugs) EXPECT_EQ(GeminiParsers::splitModelSlug(slug), split) << slug;

    const std::string tail = lines({
        {{"type", "PLANNER_RESPONSE"}, {"model", "gemini-3-pro-high"}, {"created_at", "2026-01-01T10:00:00Z"}},
        {{"type", "PLANNER_RESPONSE"}, {"model", ""}, {"created_at", "2026-01-01T10:05:00Z"}},
        {{"type", "GENERIC"}, {"model", "other-model"}},
    });
    auto model = GeminiParsers::sessionModel(tail, std::nullopt, "low");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->name, "gemini-3-pro");
    EXPECT_EQ(model->effort, "high");  // the slug's own effort wins
    EXPECT_EQ(model->observedAt, at("2026-01-01T10:00:00Z"));

    const std::string noEffort =
        lines({{{"type", "PLANNER_RESPONSE"}, {"model", "gemini-2.5-flash"}, {"created_at", "bad"}}});
    model = GeminiParsers::sessionModel(noEffort, "ignored", "medium");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->name, "gemini-2.5-flash");
    EXPECT_EQ(model->effort, "medium");
    EXPECT_EQ(model->observedAt, std::nullopt);

    // From the command line, the given effort wins over the slug's.
    EXPECT_EQ(GeminiParsers::sessionModel("", "gemini-3-pro-high", "low"),
              (SessionModel{"gemini-3-pro", "low", std::nullopt, std::nullopt}));
    EXPECT_EQ(GeminiParsers::sessionModel("", "gemini-3-pro-high", "lo w"),
              (SessionModel{"gemini-3-pro", "high", std::nullopt, std::nullopt}));
    EXPECT_EQ(GeminiParsers::sessionModel("", "../x", "low"), std::nullopt);
    EXPECT_EQ(GeminiParsers::sessionModel("", std::nullopt, "low"), std::nullopt);
}

}  // namespace
}  // namespace nuvik::host
