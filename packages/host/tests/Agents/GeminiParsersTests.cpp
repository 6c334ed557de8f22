#include <gtest/gtest.h>

#include "Agents/GeminiParsers.hpp"

namespace nuvik::host {
namespace {

using GeminiParsers::CommandFlags;

CommandFlags interactive(std::optional<std::string> id = std::nullopt, std::optional<std::string> model = std::nullopt,
                         std::optional<std::string> effort = std::nullopt) {
    return CommandFlags{true, std::move(id), std::move(model), std::move(effort)};
}

TEST(GeminiParsers, CommandFlagsTable) {
    const std::string id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const std::string lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::pair<std::string, CommandFlags> cases[] = {
        {"agy", interactive()},
        {"/opt/homebrew/bin/agy", interactive()},
        {"  agy  ", interactive()},
        {"gemini", {}},
        {"agyx", {}},
        {"", {}},
        {"agy -p hello", {}},
        {"agy --prompt=hello", {}},
        {"agy --print=x", {}},
        {"agy -p=x", {}},
        {"agy --version", {}},
        {"agy -h", {}},
        {"agy update", {}},
        {"agy mcp list", {}},
        // A resume flag before the deciding word does not survive.
        {"agy -r " + id + " -p hi", {}},
        {"agy --resume " + id + " update", {}},
        {"agy -r " + id + " --model gemini-3-pro-high", interactive(lower, "gemini-3-pro-high")},
        {"agy --conversation=" + id, interactive(lower)},
        {"agy --resume=not-a-uuid", interactive()},
        // "help" is the flag's value here, not a subcommand.
        {"agy --resume help", interactive()},
        {"agy --effort=high --effort=low", interactive(std::nullopt, std::nullopt, "low")},
        {"agy -i fix the update script", interactive()},
        {"agy --model m1 -i=go update", interactive(std::nullopt, "m1")},
        {"agy --prompt-interactive=x update", interactive()},
        {"agy fix the update script", {}},
        {"agy --model", interactive()},
        {"agy --theme=dark", interactive()},
        {"agy --theme=dark update", {}},
        {"agy --model=", interactive()},
        {"agy --model=../x", interactive()},
        // A subcommand word counts wherever it stands.
        {"agy --add-dir /x chat usage", {}},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(GeminiParsers::commandFlags(line), expected) << line;
        EXPECT_EQ(GeminiParsers::isInteractive(line), expected.isInteractive) << line;
    }
}

}  // namespace
}  // namespace nuvik::host
