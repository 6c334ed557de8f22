#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../support/WireTestSupport.hpp"
#include "nuvik/search/AgentSearch.hpp"

namespace nuvik {
namespace {

using test::wire;
using test::read;

const UUID kId = UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E").value();

AgentSearchHit hit(StartAgent agent = StartAgent::claude) {
    return AgentSearchHit("Fix login", "the token expired", agent, "/w/app/src", "/w/app", "/w", 42, true,
                          DateCoding::parse("2026-12-17T08:20:05Z").value(), kId);
}

TEST(AgentSearch, ScopeJSON) {
    struct Case {
        AgentSearchScope scope;
        const char* text;
    } cases[] = {
        {AgentSearchScopeAll{}, R"({"all":{}})"},
        {AgentSearchScopeWorktree{"/w/app"}, R"({"worktree":{"_0":"/w/app"}})"},
        {AgentSearchScopeProject{"/w"}, R"({"project":{"_0":"/w"}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wire(c.scope), c.text);
        auto back = read<AgentSearchScope>(c.text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.scope);
    }
    auto loose = read<AgentSearchScope>(R"({"all":{"x":1}})");
    ASSERT_TRUE(loose);
    EXPECT_EQ(*loose, AgentSearchScope(AgentSearchScopeAll{}));
    auto withExtra = read<AgentSearchScope>(R"({"project":{"_0":"/p","y":2},"other":1})");
    ASSERT_TRUE(withExtra);
    EXPECT_EQ(*withExtra, AgentSearchScope(AgentSearchScopeProject{"/p"}));
}

TEST(AgentSearch, ScopeRefusals) {
    for (const char* text : {R"({"all":{},"project":{"_0":"/p"}})", "{}", R"({"everything":{}})"}) {
        auto r = read<AgentSearchScope>(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().debugDescription, "Invalid number of keys found, expected one.") << text;
    }
    for (const char* text : {R"({"all":null})", R"({"all":1})", R"({"worktree":{"path":"/p"}})",
                             R"({"worktree":{"_0":3}})"})
        EXPECT_FALSE(read<AgentSearchScope>(text)) << text;
}

TEST(AgentSearch, ConstructedHitBuildsTheResumeCommand) {
    EXPECT_EQ(hit(StartAgent::claude).resumeCommand,
              (std::vector<std::string>{"claude", "--resume", "0f8fad5b-d9cb-469f-a165-70867728950e"}));
    EXPECT_EQ(hit(StartAgent::codex).resumeCommand,
              (std::vector<std::string>{"codex", "resume", "0f8fad5b-d9cb-469f-a165-70867728950e"}));
    EXPECT_EQ(hit(StartAgent::opencode).resumeCommand,
              (std::vector<std::string>{"opencode", "resume", "0f8fad5b-d9cb-469f-a165-70867728950e"}));
    EXPECT_EQ(hit().messageCount, 42);
    EXPECT_TRUE(hit().sampled);
}

TEST(AgentSearch, HitJSONAndAForeignResumeCommand) {
    const std::string text =
        R"({"agent":"codex","folder":"/w/app/src","lastActivity":"2026-12-17T08:20:05Z","messageCount":42,)"
        R"("project":"/w","resumeCommand":["codex","resume","0f8fad5b-d9cb-469f-a165-70867728950e"],"sampled":true,)"
        R"("sessionId":"0F8FAD5B-D9CB-469F-A165-70867728950E","snippet":"the token expired","title":"Fix login",)"
        R"("worktree":"/w/app"})";
    EXPECT_EQ(wire(hit(StartAgent::codex)), text);
    auto back = read<AgentSearchHit>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, hit(StartAgent::codex));

    // The sent list is kept as sent, but what a client runs comes from agent and id.
    std::string hostile = text;
    hostile.replace(hostile.find(R"(["codex","resume")"), 17, R"(["sh","-c")");
    auto odd = read<AgentSearchHit>(hostile);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->resumeCommand.front(), "sh");
    EXPECT_FALSE(odd->hasExpectedResumeCommand());
    EXPECT_EQ(odd->resumeArguments(),
              (std::vector<std::string>{"codex", "resume", "0f8fad5b-d9cb-469f-a165-70867728950e"}));
    EXPECT_TRUE(back->hasExpectedResumeCommand());

    // Lower-case id on the wire, upper-case read, lower-case argument.
    std::string lower = text;
    lower.replace(lower.find("0F8FAD5B-D9CB-469F-A165-70867728950E"), 36, "0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(read<AgentSearchHit>(lower));
    EXPECT_EQ(read<AgentSearchHit>(lower)->resumeArguments()[2], "0f8fad5b-d9cb-469f-a165-70867728950e");

    for (const char* key : {"agent", "folder", "lastActivity", "messageCount", "project", "resumeCommand", "sampled",
                            "sessionId", "snippet", "title", "worktree"}) {
        auto j = nlohmann::json::parse(text);
        j.erase(key);
        EXPECT_FALSE(read<AgentSearchHit>(j.dump())) << key;
    }
    std::string gemini = text;
    gemini.replace(gemini.find(R"("agent":"codex")"), 15, R"("agent":"gemini")");
    EXPECT_FALSE(read<AgentSearchHit>(gemini));
}

TEST(AgentSearch, FractionalSecondsDoNotSurvive) {
    AgentSearchHit h = hit();
    h = AgentSearchHit(h.title, h.snippet, h.agent, h.folder, h.worktree, h.project, h.messageCount, h.sampled,
                       h.lastActivity + std::chrono::milliseconds(250), h.sessionId);
    auto back = read<AgentSearchHit>(wire(h));
    ASSERT_TRUE(back);
    EXPECT_NE(*back, h);
}

TEST(AgentSearch, PageStillIndexing) {
    AgentSearchPage page{true, "/data/search.sqlite", std::nullopt, {}};
    EXPECT_EQ(wire(page), R"({"enabled":true,"indexLocation":"/data/search.sqlite","results":[]})");
    auto nullRead = read<AgentSearchPage>(R"({"enabled":true,"indexLocation":"/i","stillIndexing":null,"results":[]})");
    ASSERT_TRUE(nullRead);
    EXPECT_EQ(nullRead->stillIndexing, std::nullopt);

    AgentSearchPage falsePage = page;
    falsePage.stillIndexing = false;
    auto back = read<AgentSearchPage>(wire(falsePage));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->stillIndexing, std::optional<bool>(false));
    EXPECT_NE(page, falsePage);

    EXPECT_FALSE(read<AgentSearchPage>(R"({"enabled":true,"indexLocation":"/i","stillIndexing":0,"results":[]})"));
    EXPECT_FALSE(read<AgentSearchPage>(R"({"enabled":true,"indexLocation":"/i"})"));
    auto withHits = page;
    withHits.results = {hit(), hit(StartAgent::opencode)};
    auto j = nlohmann::json::parse(wire(withHits));
    j["results"][1]["agent"] = "gemini";
    auto failed = read<AgentSearchPage>(j.dump());
    ASSERT_FALSE(failed);
    EXPECT_EQ(describePath(failed.error().codingPath), "results[1].agent");
}

}  // namespace
}  // namespace nuvik
