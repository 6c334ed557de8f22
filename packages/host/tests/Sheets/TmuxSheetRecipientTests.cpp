// Key-sheet recipients of real tmux panes: the foreground process proof.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Sheets/SheetRecipient.hpp"
#include "Tmux/TmuxRig.hpp"

namespace nuvik::host {
namespace {
using testing::TmuxRig;

std::vector<std::int32_t> childrenOf(std::int32_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<std::int32_t> children;
    for (std::int32_t child; file >> child;) children.push_back(child);
    return children;
}

struct TmuxSheets : ::testing::Test {
    TmuxRig rig;
    std::shared_ptr<TmuxSource> source = rig.source(true);
    std::shared_ptr<TerminalSheetSource> sheets = terminalSheetSource(source);

    std::string idOf(const std::string& pane) {
        for (const auto& [id, record] : source->records())
            if (record.pane.paneId == pane) return id;
        return {};
    }
    std::optional<SheetRecipient> recipient(const std::string& id) {
        return rig.pool.run([s = sheets, id]() { return s->sheetRecipient(id); });
    }
};

TEST_F(TmuxSheets, TheForegroundProgramIsProvenAndARestartMakesAnotherRecipient) {
    ASSERT_TRUE(sheets);
    const std::string pane = rig.session("work", "exec cat");
    rig.discover(source);
    const std::string id = idOf(pane);
    ASSERT_FALSE(id.empty());
    const auto first = recipient(id);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->foreground);
    EXPECT_FALSE(first->process);
    EXPECT_FALSE(first->shell);  // tmux has no terminal instances
    EXPECT_EQ(first->foreground->pid, source->records().at(id).pane.pid);
    EXPECT_TRUE(first->foreground->image.ends_with("/cat"));
    EXPECT_NE(first->foreground->tty, 0);
    EXPECT_EQ(recipient(id), first);  // nothing changed: equal

    // The program replaced in the same pane: another pid, another recipient.
    ASSERT_TRUE(rig.tmux({"respawn-pane", "-k", "-t", pane, "exec cat"}));
    rig.discover(source);
    const auto second = recipient(id);
    ASSERT_TRUE(second && second->foreground);
    EXPECT_NE(second->foreground->pid, first->foreground->pid);
    EXPECT_NE(*second, *first);

    // Unknown panes have neither recipient nor screen.
    EXPECT_FALSE(recipient("tmux:nowhere"));
    auto screen = rig.pool.run([s = sheets]() { return s->sheetScreen("tmux:nowhere"); });
    ASSERT_TRUE(screen);
    EXPECT_FALSE(*screen);
}

TEST_F(TmuxSheets, AProcessThatDoesNotLeadTheForegroundGroupIsNoRecipient) {
    // Without job control the sleep stays in the shell's process group.
    const std::string pane = rig.session("work", "sleep 1000 & wait");
    rig.discover(source);
    const auto panePid = source->records().at(idOf(pane)).pane.pid;
    std::vector<std::int32_t> children;
    ASSERT_TRUE(testing::eventually([&] { return !(children = childrenOf(panePid)).empty(); }));
    EXPECT_FALSE(SheetForeground::prove(children.front(), panePid));
    // The shell leads its group and is proven; a process on no terminal is not.
    EXPECT_TRUE(SheetForeground::prove(panePid, panePid));
    EXPECT_FALSE(SheetForeground::prove(::getpid(), panePid));
    EXPECT_FALSE(SheetForeground::prove(0, panePid));
}

}  // namespace
}  // namespace nuvik::host
