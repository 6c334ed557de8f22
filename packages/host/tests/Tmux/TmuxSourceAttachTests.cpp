#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Tmux/TmuxRig.hpp"

namespace nuvik::host {
namespace {
using testing::TmuxRig;

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(TmuxSourceAttach, NamesTheServerAndPaneAndTmuxSelectsThatPane) {
    if (!std::filesystem::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
    TmuxRig rig;
    const std::string first = rig.session("work", "exec sleep 1000");
    const std::string second =
        trimmed(rig.tmux({"split-window", "-d", "-P", "-F", "#{pane_id}", "-t", first, "exec sleep 1001"}).value_or(""));
    ASSERT_FALSE(second.empty());
    auto source = rig.source(true);
    ASSERT_EQ(rig.discover(source).sessions.size(), 2u);

    auto attach = [&](std::string id) {
        return rig.pool.run([source, id]() { return source->attachCommand(id); });
    };
    const auto forFirst = attach(TmuxSource::sessionID(rig.socket(), first));
    const auto forSecond = attach(TmuxSource::sessionID(rig.socket(), second));
    ASSERT_TRUE(forFirst && forSecond);
    const std::vector<std::string> expected = {"/usr/bin/tmux", "-S", rig.socket(), "select-window", "-t", second,
                                               ";", "select-pane", "-t", second, ";", "attach-session", "-t", second};
    EXPECT_EQ(*forSecond, expected);
    // Two panes of one session differ only in the pane id.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ((*forFirst)[i], expected[i] == second ? first : expected[i]) << i;

    // Unknown panes have no command; neither does a pane gone since the last pass.
    EXPECT_FALSE(attach("tmux:s:%999"));
    rig.tmux({"kill-pane", "-t", second});
    ASSERT_EQ(rig.discover(source).sessions.size(), 1u);
    EXPECT_FALSE(attach(TmuxSource::sessionID(rig.socket(), second)));

    // tmux takes the separate semicolons as three commands: the selection
    // steps (without attaching, which needs a terminal) make the pane active.
    const std::string third =
        trimmed(rig.tmux({"split-window", "-d", "-P", "-F", "#{pane_id}", "-t", first, "exec sleep 1002"}).value_or(""));
    ASSERT_EQ(rig.discover(source).sessions.size(), 2u);
    auto command = attach(TmuxSource::sessionID(rig.socket(), third));
    ASSERT_TRUE(command);
    std::vector<std::string> selecting(command->begin() + 3, command->begin() + 10);
    ASSERT_TRUE(rig.tmux(selecting));
    EXPECT_EQ(trimmed(rig.tmux({"display-message", "-p", "-t", third, "#{pane_active}"}).value_or("")), "1");
}

}  // namespace
}  // namespace nuvik::host
