#include <gtest/gtest.h>

#include "Models/ModelScreen.hpp"

namespace nuvik::host {
namespace {

// "name/effort" of each confirmation, "-" for an empty field.
std::vector<std::string> read(std::string_view screen, std::string_view agent) {
    std::vector<std::string> out;
    for (const auto& m : ModelScreen::confirmations(screen, agent)) {
        EXPECT_FALSE(m.observedAt);
        EXPECT_FALSE(m.pendingChange);
        out.push_back(m.name.value_or("-") + "/" + m.effort.value_or("-"));
    }
    return out;
}

struct Case {
    std::string line;
    std::string expected;  // "" for nothing
};

void expectLines(std::string_view agent, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const auto found = read(c.line, agent);
        if (c.expected.empty())
            EXPECT_TRUE(found.empty()) << agent << ": " << c.line;
        else
            EXPECT_EQ(found, std::vector<std::string>{c.expected}) << agent << ": " << c.line;
    }
}

TEST(ModelScreen, CodexConfirmations) {
    expectLines("codex", {
                             {"Model changed to gpt-6-sol high for this session only", "gpt-6-sol/high"},
                             {"Model changed to gpt-6-sol default for this session only", "gpt-6-sol/-"},
                             {"Model changed to gpt-6-sol ultra for this session only", "gpt-6-sol/ultra"},
                             {"Model changed to gpt-6-sol turbo for this session only", ""},
                             {"Model changed to gpt-6-sol for this session only", "gpt-6-sol/-"},
                             {"Model changed to gpt-6-sol  high for this session only", "gpt-6-sol/high"},
                             {"Model changed to gpt-6-sol high low for this session only", ""},
                             {"Model changed to -bad high for this session only", ""},
                             {"Model changed to gpt-6-sol high", ""},
                             {"• Model changed to gpt-6-luna for this session only", "gpt-6-luna/-"},
                             // Other agents' lines mean nothing here.
                             {"Set model to opus", ""},
                         });
}

TEST(ModelScreen, ClaudeConfirmations) {
    expectLines("claude", {
                              {"⏺ Set model to Opus 4.1", "claude-opus-4-1/-"},
                              {"Kept model as Sonnet 4.5.", "claude-sonnet-4-5/-"},
                              {"Set model to Default (opus)", "opus/-"},
                              {"Set model to Sonnet", "Sonnet/-"},
                              {"Set model to Default", ""},
                              {"Set model to Opus 4.1 (default)", ""},
                              {"Model set to haiku for this session only", "haiku/-"},
                              {"Model set to claude-opus-4-1 for this session", "claude-opus-4-1/-"},
                              {"Set model to OPUS 4.12", "claude-opus-4-12/-"},
                              {"Set model to Opus 4.123", ""},
                              {"Set model to two words", ""},
                              {"Set effort level to High (default)", "-/high"},
                              {"Set effort level to max.", "-/max"},
                              {"Effort set to xhigh", "-/xhigh"},
                              {"Set effort level to ultra", ""},
                              // An effort prefix decides the line alone.
                              {"Effort set to opus", ""},
                              {"⎿ Set model to opus", "opus/-"},
                              {"Model changed to gpt-6-sol high for this session only", ""},
                          });
}

TEST(ModelScreen, GeminiConfirmations) {
    expectLines("gemini", {
                              {"Model set to Gemini 3.1 Pro (high)", "gemini-3.1-pro/high"},
                              {"Model set to Gemini 3.1 Pro", "gemini-3.1-pro/-"},
                              {"Model set to Gemini 3.1 Pro (ultra)", ""},
                              {"Model set to Orchestrator (Neon).", "gemini-pro-orchestrator-neon/-"},
                              {"Model set to Orchestrator (Carbon)", "gemini-pro-orchestrator/-"},
                              {"Model set to Orchestrator (Argon)", "gemini-pro-orchestrator-argon/-"},
                              {"Model already set to gemini-4-neon-high: nothing changed", "gemini-4-neon/high"},
                              {"Model already set to gemini-4-carbon; kept", "gemini-4-carbon/-"},
                              {"Model set to Claude Sonnet 4.5 (max)", "claude-sonnet-4-5/max"},
                              {"Model set to Claude Sonnet 4.5", "claude-sonnet-4-5/-"},
                              {"Model set to claude sonnet 4.5", ""},
                              {"Model set to default", ""},
                              {"Model set to a:b", "a/-"},
                              {"Effort set to medium", "-/medium"},
                              {"Effort set to ultra", ""},
                          });
}

TEST(ModelScreen, ScreensAreReadLineByLineAroundEscapesAndMarkers) {
    const std::string screen = "\x1B[1m\x1B[38;5;2m✓ Set model to opus\x1B[0m\r\n"
                               "some output\n"
                               "\n"
                               "   ● Set effort level to low   \n"
                               "└ Kept model as Sonnet 4.5\n";
    EXPECT_EQ(read(screen, "claude"), (std::vector<std::string>{"opus/-", "-/low", "claude-sonnet-4-5/-"}));
    // Unknown agents read nothing, whatever the screen shows.
    EXPECT_TRUE(read(screen, "opencode").empty());
    EXPECT_TRUE(read(screen, "Claude").empty());
}

TEST(ModelScreen, OversizedScreensAreNotParsed) {
    const std::string line = "Set model to opus\n";
    std::string screen = line;
    screen.resize(ModelScreen::maxScreenBytes, ' ');
    EXPECT_EQ(read(screen, "claude"), std::vector<std::string>{"opus/-"});
    screen.push_back(' ');
    EXPECT_TRUE(read(screen, "claude").empty());
}

}  // namespace
}  // namespace nuvik::host
