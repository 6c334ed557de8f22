#include <gtest/gtest.h>

#include "nuvik/guides/SourceSetupGuide.hpp"

namespace nuvik::test {
namespace {

std::vector<std::size_t> sizes(const std::vector<std::string>& texts) {
    std::vector<std::size_t> out;
    for (auto& t : texts) out.push_back(t.size());
    return out;
}

TEST(SourceSetupGuide, FixedTextsByteForByte) {
    const auto& kitty = SourceSetupGuide::kitty();
    EXPECT_EQ(kitty.title.size(), 31u);
    EXPECT_EQ(kitty.why.size(), 157u);
    EXPECT_EQ(sizes(kitty.steps), (std::vector<std::size_t>{108, 24, 88}));
    EXPECT_EQ(sizes(kitty.configLines), (std::vector<std::size_t>{32, 37}));
    EXPECT_EQ(kitty.privacy.size(), 294u);
    EXPECT_EQ(kitty.configLines[1], "listen_on unix:/tmp/kitty-{kitty_pid}");

    const auto& cmux = SourceSetupGuide::cmux();
    EXPECT_EQ(cmux.title.size(), 25u);
    EXPECT_EQ(cmux.why.size(), 161u);
    EXPECT_EQ(sizes(cmux.steps), (std::vector<std::size_t>{38, 43, 85}));
    EXPECT_EQ(sizes(cmux.configLines), (std::vector<std::size_t>{51}));
    EXPECT_EQ(cmux.privacy.size(), 246u);
    EXPECT_EQ(cmux.steps[0], "In cmux, open Settings \xE2\x80\xBA Automation.");
    EXPECT_EQ(cmux.configLines[0].front(), '"');
    EXPECT_EQ(cmux.configLines[0].back(), '}');
    EXPECT_NE(cmux.why.find("(\"cmux processes only\", its default)"), std::string::npos);

    for (const auto* g : {&kitty, &cmux}) {
        for (const auto& text : {g->title, g->why, g->privacy}) EXPECT_EQ(text.find('\n'), std::string::npos);
    }
}

TEST(SourceSetupGuide, Lookup) {
    ASSERT_EQ(SourceSetupGuide::all().size(), 2u);
    EXPECT_EQ(SourceSetupGuide::all()[0].sourceId, "kitty");
    EXPECT_EQ(SourceSetupGuide::guide("kitty"), SourceSetupGuide::kitty());
    EXPECT_EQ(SourceSetupGuide::guide("cmux"), SourceSetupGuide::cmux());
    for (auto id : {"Kitty", " kitty", "", "tmux"}) EXPECT_EQ(SourceSetupGuide::guide(id), std::nullopt) << id;

    auto reordered = SourceSetupGuide::kitty();
    std::swap(reordered.steps[0], reordered.steps[1]);
    EXPECT_NE(reordered, SourceSetupGuide::kitty());
}

}  // namespace
}  // namespace nuvik::test
